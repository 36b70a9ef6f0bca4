// Tezu: the replicant that lives in the tray and drives the 4 x 20
// character module on a serial port. One large view class; every
// operation runs on the tray window's thread, one message at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lcd/Commands.h"
#include "platform/Message.h"
#include "platform/MessageRunner.h"
#include "platform/SerialPort.h"
#include "platform/View.h"
#include "platform/Volume.h"
#include "replicant/State.h"

class BBitmap;
class BMenu;
namespace tezu::pages {
class FieldSource;
}
class BMenuItem;
class BPopUpMenu;

constexpr const char* kTezuSignature = "application/x-vnd.Tezu";
constexpr const char* kTezuName = "Tezu";

// The items of the Settings submenus: com1 to com4, 9600 and 19200 bps,
// 0 % to 100 % in steps of 5 (brightness and contrast), ten delays, and
// one item per page of the cycle.
constexpr int kComportItems = 4;
constexpr int kBaudrateItems = 2;
constexpr int kLevelItems = 21;
constexpr int kDelayItems = 10;
constexpr int kDisplayItems = 10;

// Message codes of the replicant.
enum : uint32 {
    kMsgToggle = fourcc("togl"),
    kMsgUpdateFast = fourcc("upd1"),
    kMsgUpdateSlow = fourcc("upd2"),
    kMsgPrefs = fourcc("pref"),
    // The serial port's watch has news about the device (lost, or maybe back).
    kMsgDevice = fourcc("Sdev"),
};

class Tezu : public BView {
public:
    Tezu();
    explicit Tezu(BMessage* archive);
    ~Tezu() override;

    status_t Archive(BMessage* archive, bool deep = true) const override;
    void MessageReceived(BMessage* message) override;
    void AttachedToWindow() override;
    void DetachedFromWindow() override;
    void Draw(BRect updateRect) override;
    void MouseDown(BPoint where) override;
    virtual bool QuitRequested();

    static BArchivable* Instantiate(BMessage* archive);

    // Lifecycle.
    void run();
    void quit();

    // Pop-up menu and About.
    void buildMenu();
    void showAbout();
    // Publishes the link's state as the icon's tool tip (ToolTip.h),
    // looking up the device behind the port again unless told not to.
    void updateToolTip(bool lookUpDevice = true);

    // Settings file.
    void readConfig();
    void writeConfig();

    // Serial connection.
    bool openCom(int port);
    bool setBaudRate(int rate);

    // Module operations.
    void initDisplay();
    void setBrightness(int level);
    void setContrast(int level);
    void standby();
    void wakeup();

    // Drawing primitives: row first, then column.
    void drawString(int row, int column, const char* text, int length);
    void drawChar(int row, int column, const char* character);
    void drawMarquee(int row, int unused, char* text, int length);
    void disableMarquee();
    void drawPercent(int row, int column, int percent);
    void drawDetailedPercent(int row, int column, int whole, int thousandths);
    void drawHorizontalBargraph(int row, int first, int last, int percent);
    // A page's whole-screen draw: cursor home, then four writes of 20
    // characters; the module's wrap carries each to the next row.
    void drawScreen(const char (&rows)[tezu::lcd::kRows][tezu::lcd::kColumns + 1]);
    // A figure that a refresh rewrites: drawString of the figure, followed
    // by spaces where the figure last drawn on its row since the last
    // whole-screen draw reached further, so no stale tail stays behind it.
    void drawFigure(int row, int column, const std::string& figure);

    // Pages: a full draw and a refresh of the changing cells.
    void displayUser();
    void updateUser();
    void displayUser2();
    void updateUser2();
    void displaySystem();
    void updateSystem();
    void displayMemory();
    void updateMemory();
    void displayPerformance();
    void updatePerformance();
    void displayPerformance2();
    void updatePerformance2();
    void displayDiskspace();
    void updateDiskspace();
    void displayDiskspace2();
    void updateDiskspace2();
    void displayTitle();
    void updateTitle();
    void displayVUMeter();
    void updateVUMeter();

    // Members, all owned by the replicant.
    std::unique_ptr<BMessageRunner> upd1Runner;
    std::unique_ptr<BMessageRunner> upd2Runner;
    std::unique_ptr<BMessageRunner> toglRunner;

    // The pop-up menu tree of the current click and the items it must recognise.
    std::unique_ptr<BPopUpMenu> menu;
    BMenu* settingsMenu = nullptr;
    BMenu* comMenu = nullptr;
    BMenu* baudMenu = nullptr;
    BMenu* brightnessMenu = nullptr;
    BMenu* contrastMenu = nullptr;
    BMenu* delayMenu = nullptr;
    BMenu* displayMenu = nullptr;
    BMenuItem* aboutItem = nullptr;
    BMenuItem* lcdOnItem = nullptr;
    BMenuItem* lcdOffItem = nullptr;
    BMenuItem* pauseItem = nullptr;
    BMenuItem* comItems[kComportItems] = {};
    BMenuItem* baudItems[kBaudrateItems] = {};
    BMenuItem* brightnessItems[kLevelItems] = {};
    BMenuItem* contrastItems[kLevelItems] = {};
    BMenuItem* delayItems[kDelayItems] = {};
    BMenuItem* displayItems[kDisplayItems] = {};
    BMenuItem* otherItem = nullptr;
    BMenuItem* exitItem = nullptr;

    std::unique_ptr<BBitmap> iconBitmap;
    std::unique_ptr<BSerialPort> port;
    std::unique_ptr<BVolume> bootVolume;
    std::unique_ptr<BVolume> walkVolume;
    std::unique_ptr<BVolumeRoster> volumeRoster;
    // Where the live fields of the user pages take their values: made when
    // a page with a field is first drawn. Tests put a fake source here.
    std::unique_ptr<tezu::pages::FieldSource> fieldSource;

    // Whether the player runs; the roster asks the session bus. Tests
    // replace it to play both answers.
    static std::function<bool()> playerRunning;

private:
    // Per row, the column after the figure drawFigure last wrote there; 0
    // after a whole-screen draw, which clears every row.
    int figureEnds[4] = {};
    // What the device said when it came back but did not open, so that it
    // is said once.
    std::string returnError;

    // `run` from its step 1, opening the port or with the port just opened.
    void restart(bool openPort);
    // The device under the port: its loss, its return, and the page drawn
    // anew after a stuck line drained.
    void watchDevice();
    bool checkDevice();  // true when the watch had news
    void deviceGone();
    void tryDeviceReturn();
    bool redrawAfterStall();
    bool pageStepWaiting();
    void write(const void* bytes, size_t count);

    // After every hook that may change the link's state or the page on
    // show: the tool tip follows, and the refresh ticks the page has no
    // use for are held.
    void followState(bool lookUpDevice);
    enum class RefreshTick { none, fast, slow };
    RefreshTick tickOnShow();
    void holdIdleTicks();
    // The device behind the port the tool tip names, and for which port.
    std::string portDevice;
    int32 deviceOfPort = 0;
    void pageStep();
    // The page on show's refresh, when `fast` is the tick it takes.
    void refresh(bool fast);
    // Whether user page 1 or 2 is on show with a live field to refresh.
    bool userPageLive(int page) const;
    void storePrefs(BMessage* message);
    bool pageShowable(int page);
    void drawPage(int page);
};

// The add-on's entry point: a new replicant for the tray host.
extern "C" BView* instantiate_deskbar_item();
