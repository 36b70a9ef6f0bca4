/*
 * Runs the tray's items and answers the requests made about them. An add request is copied to the
 * loader's thread, where the add-on is opened, checked, loaded and asked for its view; the view
 * then goes to the shelf window by message, and the shelf registers it with the display backend.
 * Removals, queries and verbs are handled on the application's own thread. Both threads reach the
 * item list, so it is read and changed under itemsLock_, while the views belong to the shelf's
 * thread once they are attached. Each change of the list is followed by saving the add-on paths,
 * which the loader's first job reads back at the next start.
 */
#include "deskbar/Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "deskbar/AddOnLoader.h"
#include "deskbar/Verbs.h"
#include "platform/Autostart.h"
#include "platform/Deskbar.h"
#include "platform/Display.h"
#include "platform/Entry.h"
#include "platform/File.h"
#include "platform/Message.h"
#include "platform/Printable.h"

namespace {
constexpr const char* kShelfTitle = "Deskbar shelf";
using InstantiateFunc = BView* (*)();
// How many distinct refusals are remembered as said.
constexpr size_t kRefusalsRemembered = 64;
}  // namespace

ShelfWindow::ShelfWindow()
    : BWindow(BRect(0, 0, 15, 15), kShelfTitle, B_NO_BORDER_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL, 0) {}

// Searches by value, since views_ is keyed by id. A view that is not attached, or no longer, gives
// -1, which viewDrawn takes as nothing to show.
int32 ShelfWindow::idOf(BView* view) const {
    for (auto& [id, v] : views_) {
        if (v == view) {
            return id;
        }
    }
    return -1;
}

void ShelfWindow::MessageReceived(BMessage* message) {
    switch (message->what) {
        case kAttach: {
            void* pointer = nullptr;
            int32 id = message->GetInt32("id", -1);
            // A missing id reads as -1, so the one test for id < 0 turns away both a missing and a
            // negative id.
            if (message->FindPointer("view", &pointer) != B_OK || !pointer || id < 0) {
                return;
            }
            auto* view = static_cast<BView*>(pointer);
            // The id must be on record before the view is invalidated: viewDrawn drops the drawing
            // of a view that idOf cannot find.
            views_[id] = view;
            // Clicks come from the backend's thread; they reach the view as a
            // message, so MouseDown runs here, on the window's thread.
            BMessenger target = BMessenger::fromAddress("", view->Token());
            // The callback captures a messenger made from the view's token, not the view's
            // pointer, so a click that comes late does not dereference a view already deleted.
            tezu::display::backend().trayItemAdded(trayItem(id, view), [target](const tezu::display::TrayClick& c) {
                BMessage click(B_MOUSE_DOWN);
                click.AddPoint("where", c.where);
                // A receiver must cope without "screen_where": it is there only when the backend
                // knows the place on the screen.
                if (c.onScreen) {
                    click.AddPoint("screen_where", c.screen);
                }
                click.AddInt64("click", int64(c.serial));
                target.SendMessage(&click, BMessenger(), 0);
            });
            AddChild(view);
            view->Invalidate();
            return;
        }
        case kDetach: {
            int32 id = message->GetInt32("id", -1);
            auto it = views_.find(id);
            if (it == views_.end()) {
                return;
            }
            BView* view = it->second;
            // Off the record first, so that a drawing set off by the steps below finds no id and
            // sends no change for an item on its way out. The delete comes last because the item
            // shown by the backend was built from this view's canvas.
            views_.erase(it);
            RemoveChild(view);
            tezu::display::backend().trayItemRemoved(id);
            delete view;
            return;
        }
        default:
            BWindow::MessageReceived(message);
    }
}

tezu::display::TrayItem ShelfWindow::trayItem(int32 id, const BView* view) {
    return {id, view->Name(), view->canvasWidth(), view->canvasHeight(), view->canvas(), view->ToolTipText()};
}

// A new drawing and a new tool tip both go to the backend as the whole item.
void ShelfWindow::viewDrawn(BView* view) {
    if (int32 id = idOf(view); id >= 0) {
        tezu::display::backend().trayItemChanged(trayItem(id, view));
    }
}

void ShelfWindow::viewToolTipChanged(BView* view) { viewDrawn(view); }

Host::Host() : BApplication(kDeskbarSignature) {}

Host::~Host() = default;

std::string Host::itemsFile() { return tezu::kit::settingsDirectory() + "/Tezu/deskbar_items"; }

// The shelf must run before the loader gets its first job, because addItem posts to shelf_.
// Restoring is that first job, so add requests posted later wait behind it and saved items get
// their ids first.
void Host::ReadyToRun() {
    shelf_ = new ShelfWindow();
    shelf_->Run();
    loader_ = std::make_unique<tezu::deskbar::AddOnLoader>();
    loader_->post([this](bool run) {
        if (run) {
            restoreItems();
        }
    });
}

// Without a loader, when ReadyToRun has not run, there is nothing to wait for.
void Host::stopLoading() {
    if (loader_) {
        loader_->stop();
    }
}

bool Host::QuitRequested() { return true; }

// Every failure sets *error and returns before the item list changes; *id is set only on success.
status_t Host::addItem(const std::string& addOnPath, int32* id, std::string* error) {
    if (addOnPath.empty()) {
        *error = "no add-on file given";
        return B_BAD_VALUE;
    }
    tezu::kit::RegularFile file = tezu::deskbar::openAddOn(addOnPath);
    if (file.status != B_OK) {
        *error = file.error;
        return file.status;
    }
    // The key is the file, not its path: two hard links to one inode share one entry and one
    // handle, yet each request still makes a view and an item of its own.
    auto [known, isNew] = loaded_.try_emplace({file.info.st_dev, file.info.st_ino});
    if (isNew) {
        known->second.handle = tezu::deskbar::loadAddOn(file, error);
        if (!known->second.handle) {
            // The entry made by try_emplace has no handle now. Left in place, it would make the
            // next request for this file skip loading and go on with a null handle.
            loaded_.erase(known);
            return B_ERROR;
        }
        // The loader knows what it has loaded by the name it was loaded
        // under, /proc/self/fd/N: the descriptor stays open as long as the
        // add-on stays loaded, so that its number never names another file.
        known->second.fd = std::move(file.fd);
    }
    void* handle = known->second.handle;
    auto instantiate = reinterpret_cast<InstantiateFunc>(dlsym(handle, "instantiate_deskbar_item"));
    if (!instantiate) {
        *error = "it has no instantiate_deskbar_item";
        return B_BAD_VALUE;
    }
    BView* view = instantiate();
    if (!view) {
        *error = "it made no view";
        return B_ERROR;
    }
    HostItem item;
    {
        std::lock_guard lock(itemsLock_);
        // Ids count up from 1 and are not given again after a removal, so an old id does not come
        // to mean a newer item. The name is copied here so that other threads can read it without
        // touching the view.
        item = HostItem{nextId_++, view->Name(), addOnPath, view};
        items_.push_back(item);
    }
    BMessage attach(ShelfWindow::kAttach);
    attach.AddPointer("view", view);
    attach.AddInt32("id", item.id);
    // From here on the view is the shelf's; this thread goes on with item.id alone.
    shelf_->PostMessage(&attach);
    saveItems();
    *id = item.id;
    return B_OK;
}

// The item leaves the list at once, while its view goes later, when the shelf handles kDetach. An
// autostart entry that cannot be removed is reported but does not keep the item.
status_t Host::removeItem(int32 id) {
    bool lastLeft = false;
    {
        std::lock_guard lock(itemsLock_);
        auto it = std::find_if(items_.begin(), items_.end(), [&](const HostItem& i) { return i.id == id; });
        if (it == items_.end()) {
            return B_NAME_NOT_FOUND;
        }
        items_.erase(it);
        lastLeft = items_.empty();
    }
    // With no item left the host has nothing to bring back at login.
    if (lastLeft) {
        for (const char* entry : {tezu::kit::kHostAutostartEntry, tezu::kit::kBridgeAutostartEntry}) {
            if (status_t s = tezu::kit::removeAutostartEntry(entry); s != B_OK) {
                std::fprintf(stderr, "tezu-deskbar: cannot remove %s/%s: %s\n",
                             tezu::kit::autostartDirectory().c_str(), entry, strstatus(s));
            }
        }
    }
    // The view is detached and destroyed on its own window's thread, after
    // the message it may be handling now (the item's own "Exit") is done.
    BMessage detach(ShelfWindow::kDetach);
    detach.AddInt32("id", id);
    shelf_->PostMessage(&detach);
    saveItems();
    return B_OK;
}

status_t Host::removeItem(const std::string& name) {
    // item() lets go of itemsLock_ before removeItem(id) takes it; the mutex is not recursive, so
    // holding it across both would deadlock. Of several items with one name, the first in the list
    // goes.
    auto found = item(name);
    return found ? removeItem(found->id) : B_NAME_NOT_FOUND;
}

std::vector<HostItem> Host::items() const {
    std::lock_guard lock(itemsLock_);
    return items_;
}

std::optional<HostItem> Host::item(const std::string& name) const {
    std::lock_guard lock(itemsLock_);
    for (auto& i : items_) {
        if (i.name == name) {
            return i;
        }
    }
    return std::nullopt;
}

// Takes itemsLock_ itself, so callers must have let it go. The list is written beside the old file
// and renamed over it, so a failed or short write leaves the previous list as it was.
void Host::saveItems() const {
    namespace fs = std::filesystem;
    std::string path = itemsFile();
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::string temp = path + ".new";
    std::string text;
    {
        std::lock_guard lock(itemsLock_);
        for (auto& i : items_) {
            text += i.addOn + '\n';
        }
    }
    // Written only into a regular file: a pipe in the way must not hold the host.
    BFile out(temp.c_str(), B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE);
    ssize_t written = out.InitCheck() == B_OK ? out.Write(text.data(), text.size()) : 0;
    // The length alone does not tell success: with no items the text is empty, and a file that did
    // not open would match it, 0 against 0.
    if (out.InitCheck() != B_OK || written != ssize_t(text.size())) {
        std::fprintf(stderr, "tezu-deskbar: cannot write %s: %s\n", temp.c_str(),
                     out.InitCheck() != B_OK ? out.LastError().c_str()
                     : written < 0           ? strstatus(status_t(written))
                                             : "the disk took only part of it");
        return;
    }
    out.Unset();
    fs::rename(temp, path, ec);
}

void Host::restoreItems() {
    // Read as the settings are: only a regular file, and only so far.
    LineReader in(itemsFile().c_str());
    // No file yet is the normal case at a first start and is not reported.
    if (!in.IsOpen() && in.InitCheck() != B_ENTRY_NOT_FOUND) {
        std::fprintf(stderr, "tezu-deskbar: cannot read %s: %s\n", itemsFile().c_str(),
                     in.LastError().c_str());
    }
    char line[PATH_MAX + 1];
    size_t length = 0;
    std::vector<std::string> paths;
    while (in.getline(line, sizeof line, &length)) {
        if (length > 0) {
            paths.emplace_back(line, length);
        }
    }
    // All paths are read before the first is added, because addItem calls saveItems, which
    // replaces the very file they come from. One that fails is reported and the rest still go on.
    for (auto& p : paths) {
        int32 id;
        std::string error;
        if (addItem(p, &id, &error) != B_OK) {
            std::fprintf(stderr, "tezu-deskbar: cannot restore %s: %s\n", p.c_str(), error.c_str());
        }
    }
}

// The starting values of s and error are the answer for a job called with run false, as the loader
// does when it stops. Whatever the outcome, the request gets one reply.
void Host::addRequested(BMessage* request, bool run) {
    BMessage reply;
    entry_ref ref;
    int32 id = -1;
    std::string error = "the tray host is ending";
    status_t s = B_INTERRUPTED;
    if (run) {
        error.clear();
        s = request->FindRef("ref", &ref) == B_OK ? addItem(ref.path, &id, &error) : B_BAD_VALUE;
    }
    if (s == B_OK) {
        reply.AddInt32("id", id);
        saidRefusals_.clear();
    } else {
        if (error.empty()) {
            error = "no add-on file given";
        }
        reply.AddString("error", error);
        // The path comes from the request, so control bytes are escaped before the line is
        // compared and printed; the reply carries the error unescaped.
        std::string line = tezu::kit::withControlBytesEscaped(
            "tezu-deskbar: cannot add an item from " + (ref.path.empty() ? "nowhere" : ref.path) +
            ": " + error);
        if (std::find(saidRefusals_.begin(), saidRefusals_.end(), line) == saidRefusals_.end()) {
            std::fprintf(stderr, "%s\n", line.c_str());
            saidRefusals_.push_back(line);
            // The 65th distinct line pushes out the oldest, which would then be printed again if
            // it came back.
            if (saidRefusals_.size() > kRefusalsRemembered) {
                saidRefusals_.pop_front();
            }
        }
    }
    answer(request, s, &reply);
}

void Host::answer(BMessage* request, status_t status, BMessage* reply) {
    reply->what = kDeskbarReply;
    reply->AddInt32("status", status);
    request->SendReply(reply);
}

void Host::MessageReceived(BMessage* message) {
    switch (message->what) {
        case kDeskbarGetItemInfo: {
            BMessage reply;
            const char* name;
            int32 id;
            status_t s = B_NAME_NOT_FOUND;
            // A name is looked up for its id and an id for its name. When a request carries both,
            // the name decides.
            if (message->FindString("name", &name) == B_OK) {
                if (auto found = item(name)) {
                    reply.AddInt32("id", found->id);
                    s = B_OK;
                }
            } else if (message->FindInt32("id", &id) == B_OK) {
                for (auto& i : items()) {
                    if (i.id == id) {
                        reply.AddString("name", i.name);
                        s = B_OK;
                    }
                }
            } else {
                s = B_BAD_VALUE;
            }
            answer(message, s, &reply);
            return;
        }
        case kDeskbarAddItem: {
            // Answered by the loader, when the add-on is in or refused; the
            // loop must not answer "no reply" for it meanwhile.
            BMessage request(*message);
            message->setReturnAddress(message->ReturnAddress(), false);
            // The job owns its copy of the request, since it may run after this handler has
            // returned. If the loader is already stopping, post calls the job at once on this
            // thread with false, so the sender is still answered.
            loader_->post([this, request](bool run) mutable { addRequested(&request, run); });
            return;
        }
        case kDeskbarRemoveItem: {
            BMessage reply;
            const char* name;
            int32 id;
            status_t s = B_BAD_VALUE;
            if (message->FindString("name", &name) == B_OK) {
                s = removeItem(std::string(name));
            } else if (message->FindInt32("id", &id) == B_OK) {
                s = removeItem(id);
            }
            answer(message, s, &reply);
            return;
        }
        case kDeskbarCountItems: {
            BMessage reply;
            reply.AddInt32("count", int32(items().size()));
            answer(message, B_OK, &reply);
            return;
        }
        case kVerbRequest: {
            BMessage reply(kVerbReply);
            std::vector<std::string> args;
            std::string arg;
            // Arguments are read by index until one is missing, which keeps their order.
            for (int32 i = 0; message->FindString("arg", i, &arg) == B_OK; ++i) {
                args.push_back(arg);
            }
            std::string verb = message->GetString("verb", "");
            VerbResult result;
            if (const VerbInfo* info = findVerb(verb)) {
                // The handler runs on this thread, so other messages to the application wait until
                // it returns.
                result = info->handler(*this, args);
            } else {
                result = usageError(verb);
            }
            reply.AddInt32("code", result.code);
            reply.AddString("out", result.out);
            reply.AddString("err", result.err);
            message->SendReply(&reply);
            return;
        }
        default:
            BApplication::MessageReceived(message);
    }
}
