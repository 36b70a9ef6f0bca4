// The tray host: owns the bus name of the tray, one window on whose thread
// every item's view runs, and the list of items. Add-on items are
// remembered in the settings folder and come back at the next start.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Display.h"
#include "platform/File.h"
#include "platform/Window.h"

class ShelfWindow;
namespace tezu::deskbar {
class AddOnLoader;
}

struct HostItem {
    int32 id = 0;
    std::string name;
    std::string addOn;  // the add-on file it came from
    BView* view = nullptr;
};

class Host : public BApplication {
public:
    Host();
    ~Host() override;

    void ReadyToRun() override;
    void MessageReceived(BMessage* message) override;
    bool QuitRequested() override;

    // Checks and loads the add-on, adds its view to the shelf; the id or an
    // error. Runs on the loader's thread (see AddOnLoader.h).
    status_t addItem(const std::string& addOnPath, int32* id, std::string* error);
    status_t removeItem(const std::string& name);
    status_t removeItem(int32 id);
    std::vector<HostItem> items() const;
    std::optional<HostItem> item(const std::string& name) const;

    ShelfWindow* shelf() const { return shelf_; }
    // Ends the loader's work before the shelf goes: the add-on loading now
    // finishes, requests still waiting are answered that the host ends.
    void stopLoading();

    // Where the host keeps the add-on files of its items.
    static std::string itemsFile();

private:
    void saveItems() const;
    void restoreItems();
    void answer(BMessage* request, status_t status, BMessage* reply);
    void addRequested(BMessage* request, bool run);

    mutable std::mutex itemsLock_;
    std::vector<HostItem> items_;
    int32 nextId_ = 1;
    ShelfWindow* shelf_ = nullptr;
    std::unique_ptr<tezu::deskbar::AddOnLoader> loader_;

    // On the loader's thread only: the add-ons loaded, by file (device and
    // inode). A file loaded before is taken again without a new open, as
    // the dynamic loader would take it, so that a request sent again and
    // again holds no more descriptors.
    struct LoadedAddOn {
        tezu::kit::FileDescriptor fd;
        void* handle = nullptr;
    };
    std::map<std::pair<dev_t, ino_t>, LoadedAddOn> loaded_;
    // The refusals said since the last item came in, so that each is said
    // once however often it is asked for (the last few only).
    std::deque<std::string> saidRefusals_;
};

// The window the items live in. It is never shown as a window of its own:
// the display backend shows each item's view in the tray.
class ShelfWindow : public BWindow {
public:
    ShelfWindow();
    void MessageReceived(BMessage* message) override;
    void viewDrawn(BView* view) override;
    void viewToolTipChanged(BView* view) override;
    int32 idOf(BView* view) const;

    // Messages the host posts to it.
    enum : uint32 {
        kAttach = fourcc("SHad"),  // "view": pointer, "id": int32
        kDetach = fourcc("SHrm"),  // "id": int32
    };

private:
    // The item as the display backend shows it: canvas and tool tip.
    static tezu::display::TrayItem trayItem(int32 id, const BView* view);
    std::map<int32, BView*> views_;
};
