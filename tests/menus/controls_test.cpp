// The interface controls and the requests a display backend sends a window:
// walking its views, typing, committing, pressing, closing. Every request
// goes to a real window's looper from the test's thread, as a backend's
// thread sends it.
#include "platform/Controls.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/Box.h"
#include "platform/Button.h"
#include "platform/Headless.h"
#include "platform/OS.h"
#include "platform/StringView.h"
#include "platform/TextControl.h"
#include "platform/Window.h"
#include "tests/menus/mailbox.h"
#include "tests/support/testkit.h"

namespace {

using namespace tezu::controls;

// The two codes differ so that a test can tell from a received message's what field which control
// sent it.
constexpr uint32 kFieldMessage = fourcc("fld1");
constexpr uint32 kButtonMessage = fourcc("btn1");

// The headless backend that also counts windowChanged calls, installed once
// for the whole test program.
class CountingBackend : public tezu::display::HeadlessBackend {
public:
    void windowChanged(BWindow* window) override { ++changes; }
    // The counter is atomic so that a window's thread can add to it while the test's thread reads
    // it. It runs on for the whole program, so tests compare it with an earlier reading and not
    // with a fixed number.
    std::atomic<int> changes{0};
};

CountingBackend& backend() {
    // The initialiser of a static local runs once, so later calls hand back the same backend.
    // setBackend takes the ownership; the raw pointer kept here relies on no other backend being
    // installed afterwards.
    static CountingBackend* installed = [] {
        auto owned = std::make_unique<CountingBackend>();
        CountingBackend* raw = owned.get();
        tezu::display::setBackend(std::move(owned));
        return raw;
    }();
    return *installed;
}

// A window that takes the display's requests and records everything else.
class TestWindow : public BWindow {
public:
    explicit TestWindow(menustest::Mailbox* record)
        : BWindow(BRect(100, 50, 300, 150), "Test window", B_TITLED_WINDOW_LOOK,
                  B_NORMAL_WINDOW_FEEL, B_NOT_RESIZABLE),
          record_(record) {}
    void MessageReceived(BMessage* message) override {
        // A request is answered here and goes no further, so the mailbox holds only what the
        // controls sent and its counts are not disturbed by the requests of the test itself.
        if (handleWindowRequest(this, message)) {
            return;
        }
        BMessage copy(*message);
        // The timeout of 0 keeps the window's thread from waiting on the mailbox.
        record_->messenger().SendMessage(&copy, BMessenger(), 0);
    }

private:
    menustest::Mailbox* record_;
};

class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        // The counting backend has to be in place before the first window is made and shown.
        backend();
        record = new menustest::Mailbox();
        // The mailbox runs before the window exists, so it can take whatever the window forwards
        // from the start.
        record->Run();
        window = new TestWindow(record);
        auto* root = new BView(BRect(0, 0, 200, 100), "root", B_FOLLOW_ALL, B_WILL_DRAW);
        root->SetViewColor(230, 230, 230);
        window->AddChild(root);
        // The order in which the views are added is the order in which the description lists them:
        // root, caption, box, field, button. Tests that use views[2] for the box and views[3] for
        // the field depend on it.
        root->AddChild(new BStringView(BRect(5, 5, 95, 20), "caption", "Name:"));
        auto* box = new BBox(BRect(5, 25, 195, 60), nullptr);
        box->SetLabel("group");
        root->AddChild(box);
        field = new BTextControl(BRect(5, 5, 180, 25), "field", "Label", "start",
                                 new BMessage(kFieldMessage));
        box->AddChild(field);
        button =
            new BButton(BRect(5, 70, 95, 95), "button", "Press me", new BMessage(kButtonMessage));
        root->AddChild(button);
        // Show starts the window's thread. From here on the test may touch the window or its views
        // directly only while it holds the window's lock.
        window->Show();
        messenger = windowMessenger(window);
    }
    void TearDown() override {
        // A test that closed the window leaves an invalid messenger, and the window pointer then
        // refers to a deleted object, so it must not be locked or quit again.
        if (messenger.IsValid()) {
            window->Lock();
            window->Quit();
        }
        // The mailbox goes last because the window holds a pointer to it and may forward messages
        // until it has quit.
        record->stop();
    }
    // The messages the window got besides the requests, once its queue is empty.
    std::vector<BMessage> sent() {
        // The description request waits for its answer, and the window works its queue in order,
        // so by then it has forwarded everything that was queued earlier. The 20 ms after it let
        // the mailbox's own thread store what was forwarded. Nothing is cleared, so the result
        // covers the whole test so far.
        WindowInfo settle;
        requestDescription(messenger, &settle);
        snooze(20000);
        return record->received();
    }

    menustest::Mailbox* record = nullptr;
    TestWindow* window = nullptr;
    BTextControl* field = nullptr;
    BButton* button = nullptr;
    BMessenger messenger;
};

TEST_F(Controls, TheDescriptionWalksEveryViewParentsFirst) {
    WindowInfo info;
    ASSERT_EQ(requestDescription(messenger, &info), B_OK);
    EXPECT_EQ(info.title, "Test window");
    EXPECT_EQ(info.frame, BRect(100, 50, 300, 150));
    EXPECT_EQ(info.look, B_TITLED_WINDOW_LOOK);
    EXPECT_EQ(info.flags, uint32(B_NOT_RESIZABLE));
    EXPECT_FALSE(info.hidden);
    // The frame is relative to the parent, and the screen frame adds up the origins on the way
    // down. The field sits at (5, 5) in the box, the box at (5, 25) in the root and the window at
    // (100, 50), which makes (110, 80). A border of -1 marks a view that is not a box, and the box
    // made with a null name reports an empty one.
    struct Row {
        const char* name;
        const char* kind;
        int32 depth;
        BRect frame;
        BRect screen;
        const char* text;
        const char* label;
        int32 border;
    } rows[] = {
        {"root", "BView", 0, BRect(0, 0, 200, 100), BRect(100, 50, 300, 150), "", "", -1},
        {"caption", "BStringView", 1, BRect(5, 5, 95, 20), BRect(105, 55, 195, 70), "Name:", "",
         -1},
        {"", "BBox", 1, BRect(5, 25, 195, 60), BRect(105, 75, 295, 110), "", "group",
         B_FANCY_BORDER},
        {"field", "BTextControl", 2, BRect(5, 5, 180, 25), BRect(110, 80, 285, 100), "start",
         "Label", -1},
        {"button", "BButton", 1, BRect(5, 70, 95, 95), BRect(105, 120, 195, 145), "", "Press me",
         -1},
    };
    // This has to stop the test on a mismatch, since the loop and the checks after it index
    // info.views without looking at its size.
    ASSERT_EQ(info.views.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const ViewInfo& v = info.views[i];
        std::string name = row.kind + std::string(" ") + row.name;
        EXPECT_EQ(v.name, row.name) << name;
        EXPECT_EQ(v.kind, row.kind) << name;
        EXPECT_EQ(v.depth, row.depth) << name;
        EXPECT_EQ(v.frame, row.frame) << name;
        EXPECT_EQ(v.screenFrame, row.screen) << name;
        EXPECT_EQ(v.text, row.text) << name;
        EXPECT_EQ(v.label, row.label) << name;
        EXPECT_EQ(v.border, row.border) << name;
        EXPECT_NE(v.token, 0u) << name;
    }
    EXPECT_EQ(info.views[0].viewColor, (rgb_color{230, 230, 230, 255}));
    EXPECT_EQ(info.views[0].resizingMode, uint32(B_FOLLOW_ALL));
    // The box was made without flags, so these are the ones its constructor fills in by default.
    EXPECT_EQ(info.views[2].flags, uint32(B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP));
}

TEST_F(Controls, TheDescriptionSurvivesItsMessage) {
    // describeWindow is called here on the test's thread and not through a request, so the window
    // has to be locked while its views are walked.
    window->Lock();
    WindowInfo direct = describeWindow(*window);
    window->Unlock();
    BMessage m;
    addDescription(direct, &m);
    WindowInfo back;
    ASSERT_TRUE(readDescription(m, &back));
    ASSERT_EQ(back.views.size(), direct.views.size());
    for (size_t i = 0; i < back.views.size(); ++i) {
        EXPECT_EQ(back.views[i].name, direct.views[i].name);
        // The token has to come through unchanged along with the name, as it is part of what
        // identifies a view to the reader of the message.
        EXPECT_EQ(back.views[i].token, direct.views[i].token);
        EXPECT_EQ(back.views[i].viewColor, direct.views[i].viewColor);
    }
    BMessage truncated;
    truncated.AddString("title", "x");
    EXPECT_FALSE(readDescription(truncated, &back))
        << "a message without a frame is no description";
}

TEST_F(Controls, TypingWithEnterSendsTheFieldsMessageToTheWindow) {
    std::string error;
    ASSERT_EQ(requestSetText(messenger, "field", "typed", true, &error), B_OK) << error;
    // One message is expected for the whole request: typing alone sends none, and the Enter that
    // ends it sends one.
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].what, kFieldMessage);
    EXPECT_TRUE(got[0].HasField("when"));
    WindowInfo info;
    ASSERT_EQ(requestDescription(messenger, &info), B_OK);
    EXPECT_EQ(info.views[3].text, "typed");
}

TEST_F(Controls, FocusLeavingCommitsOnlyAChangedField) {
    std::string error;
    struct Step {
        const char* name;
        bool edit;  // type something first
        CommitReason reason;
        // The counts add up from step to step because sent() returns everything since the start.
        // Losing focus sends only if the text changed since the last commit, so the third step
        // stays at 1. Enter sends whether or not anything was typed, which gives 2 and then 3.
        size_t messagesAfter;
    } steps[] = {
        {"focus leaves an untouched field", false, CommitReason::FocusLost, 0},
        {"focus leaves after typing", true, CommitReason::FocusLost, 1},
        {"focus leaves again without typing", false, CommitReason::FocusLost, 1},
        {"Enter without typing", false, CommitReason::Enter, 2},
        {"Enter after typing", true, CommitReason::Enter, 3},
    };
    int n = 0;
    for (auto& step : steps) {
        if (step.edit) {
            // The number makes each typed text differ from the one before, so every edit is a real
            // change. The false leaves the edit uncommitted, so that the commit below decides
            // whether a message goes out.
            ASSERT_EQ(
                requestSetText(messenger, "field", "edit " + std::to_string(++n), false, &error),
                B_OK);
        }
        ASSERT_EQ(requestCommit(messenger, "field", step.reason, &error), B_OK) << step.name;
        EXPECT_EQ(sent().size(), step.messagesAfter) << step.name;
    }
}

TEST_F(Controls, TheProgramsSetTextTellsTheBackendAndSendsNothing) {
    // The fixture's own window has already been shown, so the count need not be 0 here; only the
    // difference is checked.
    int before = backend().changes;
    window->Lock();
    field->SetText("from the program");
    field->SetText("from the program");  // unchanged: nothing to tell
    window->Unlock();
    EXPECT_EQ(backend().changes - before, 1);
    EXPECT_TRUE(sent().empty());
    std::string error;
    // Text set by the program also becomes the text that later edits are compared with. Otherwise
    // this loss of focus would look like an edit and send the field's message.
    ASSERT_EQ(requestCommit(messenger, "field", CommitReason::FocusLost, &error), B_OK);
    EXPECT_TRUE(sent().empty()) << "the program's text is no change of the user's";

    // A hidden window's changes are nobody's business yet.
    auto* hidden =
        new BWindow(BRect(0, 0, 10, 10), "hidden", B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0);
    auto* label = new BStringView(BRect(0, 0, 10, 10), "l", "a");
    hidden->AddChild(label);
    before = backend().changes;
    label->SetText("b");
    EXPECT_EQ(backend().changes, before);
    // Only the notice to the backend is left out for a window that was not shown; the new text
    // itself is stored.
    EXPECT_STREQ(label->Text(), "b");
    hidden->Quit();  // never ran: deleted at once
}

TEST_F(Controls, PressingSendsTheButtonsMessageToItsTarget) {
    std::string error;
    ASSERT_EQ(requestPress(messenger, "button", &error), B_OK) << error;
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].what, kButtonMessage);

    // Another target gets it instead of the window.
    auto* other = new menustest::Mailbox();
    other->Run();
    window->Lock();
    // The target is changed under the lock because the window's thread reads it when it handles a
    // press.
    button->SetTarget(other->messenger());
    window->Unlock();
    ASSERT_EQ(requestPress(messenger, "button", &error), B_OK);
    EXPECT_EQ(other->waitFor(1).size(), 1u);
    // The one message here is the first press's, as the mailbox keeps it; a count of 2 would mean
    // that the second press had reached the window as well.
    EXPECT_EQ(sent().size(), 1u) << "nothing more for the window";
    other->stop();
}

TEST_F(Controls, ADisabledButtonIsNotPressed) {
    window->Lock();
    button->SetEnabled(false);
    window->Unlock();
    std::string error;
    // The refusal comes back as the status of the request, and the error text names the cause, so
    // the caller need not look at the button first.
    EXPECT_EQ(requestPress(messenger, "button", &error), B_NOT_ALLOWED);
    EXPECT_NE(error.find("disabled"), std::string::npos) << error;
    EXPECT_TRUE(sent().empty());
}

TEST_F(Controls, WrongRequestsGetAClearAnswer) {
    struct Row {
        const char* name;
        // Each row wraps its request so that all of them can be run by one loop. A name that
        // matches no view gives B_NAME_NOT_FOUND, while a view of the wrong kind gives B_BAD_TYPE.
        std::function<status_t(std::string*)> request;
        status_t status;
        const char* says;
    } rows[] = {
        {"press a view that is not there",
         [&](std::string* e) { return requestPress(messenger, "nothing", e); }, B_NAME_NOT_FOUND,
         "no view named \"nothing\" in the window \"Test window\""},
        {"press a text field", [&](std::string* e) { return requestPress(messenger, "field", e); },
         B_BAD_TYPE, "the view \"field\" is not a button"},
        {"type into a button",
         [&](std::string* e) { return requestSetText(messenger, "button", "x", true, e); },
         B_BAD_TYPE, "the view \"button\" is not a text control"},
        {"type into a label",
         [&](std::string* e) { return requestSetText(messenger, "caption", "x", true, e); },
         B_BAD_TYPE, "the view \"caption\" is not a text control"},
        {"commit a view that is not there",
         [&](std::string* e) { return requestCommit(messenger, "gone", CommitReason::Enter, e); },
         B_NAME_NOT_FOUND, "no view named \"gone\""},
    };
    for (auto& row : rows) {
        std::string error;
        EXPECT_EQ(row.request(&error), row.status) << row.name;
        // The row's text need only occur within the error, so a row may give just the part that
        // matters to it.
        EXPECT_NE(error.find(row.says), std::string::npos) << row.name << ": " << error;
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Controls, ClosingAsTheCloseBoxEndsTheWindow) {
    ASSERT_EQ(requestClose(messenger), B_OK);
    // requestClose can return before the window has ended, so the test waits for the messenger to
    // turn invalid. TearDown looks at the same messenger and then leaves the window alone.
    ASSERT_TRUE(testkit::waitFor([&] { return !messenger.IsValid(); }));
    WindowInfo info;
    std::string error;
    // The short timeout of 200000 microseconds bounds the wait should nobody answer.
    EXPECT_NE(requestDescription(messenger, &info, 200000), B_OK);
    EXPECT_NE(requestPress(messenger, "button", &error, 200000), B_OK);
    EXPECT_EQ(error, "the window is gone");
    EXPECT_NE(requestClose(messenger), B_OK);
}

TEST(ControlsPlain, EveryWindowTakesRequests) {
    backend();
    auto* plain =
        new BWindow(BRect(0, 0, 10, 10), "plain", B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0);
    auto* box = new menustest::Mailbox();
    box->Run();
    auto* button = new BButton(BRect(0, 0, 10, 10), "b", "B", new BMessage(kButtonMessage));
    // The target is set before the button joins the window, and the press below shows that being
    // attached does not redirect it to the window.
    button->SetTarget(box->messenger());
    plain->AddChild(button);
    plain->Show();
    BMessenger m = windowMessenger(plain);
    std::string error;
    EXPECT_EQ(requestPress(m, "b", &error), B_OK) << error;
    EXPECT_EQ(box->waitFor(1).size(), 1u) << "a window of no class of its own answers the display too";
    EXPECT_EQ(requestPress(m, "missing", &error), B_NAME_NOT_FOUND);
    // The window quits before the mailbox, so its button does not outlive the target it sends to
    // while it can still be pressed.
    plain->Lock();
    plain->Quit();
    box->Lock();
    box->Quit();
}

TEST(ControlsPlain, AnInvokerWithoutAMessageSendsNothing) {
    auto* box = new menustest::Mailbox();
    box->Run();
    BButton button(BRect(0, 0, 10, 10), "b", "B", nullptr);
    button.SetTarget(box->messenger());
    // The target is valid here, so the failure comes from the missing message alone.
    EXPECT_EQ(button.Invoke(), B_BAD_VALUE);
    button.SetMessage(new BMessage(kButtonMessage));
    EXPECT_EQ(button.Command(), kButtonMessage);
    EXPECT_EQ(button.Invoke(), B_OK) << "a button outside a window still reaches its target";
    EXPECT_EQ(box->waitFor(1).size(), 1u);
    BButton untargeted(BRect(0, 0, 10, 10), "u", "U", new BMessage(kButtonMessage));
    // The message is present this time and only the target is missing, the reverse of the first
    // case.
    EXPECT_NE(untargeted.Invoke(), B_OK) << "no target and no window: nowhere to send";
    box->stop();
}

}  // namespace
