/*
 * Runs a message loop on a thread of its own. PostMessage puts a copy of a message into the port
 * with its target's token; the loop takes it out, looks the token up among the attached handlers
 * and dispatches it with the recursive lock held. Quit ends the looper's life by deleting it, at
 * once when no thread runs, else after the loop has stopped. The flags quitting_ and
 * quitFromOutside_ settle which thread does the deleting.
 */
#include "platform/Looper.h"

#include <algorithm>
#include <thread>

#include "platform/Message.h"
#include "platform/Port.h"

namespace {
// Asks the loop to end; posted by Quit from another thread.
constexpr uint32 kQuitLoop = fourcc("_QIT");
}  // namespace

BLooper::BLooper(const char* name, int32 priority, int32 portCapacity)
    : BHandler(name),
      port_(std::make_shared<tezu::kit::Port>(portCapacity)),
      priority_(priority) {
    // The looper is its own first handler, so PostMessage accepts it as an explicit target.
    AddHandler(this);
}

BLooper::~BLooper() {
    port_->close();
    // Handlers that are still here stop receiving; they are not deleted.
    for (BHandler* h : std::vector<BHandler*>(handlers_)) {
        if (h != this) {
            h->setLooper(nullptr);
        }
    }
    handlers_.clear();
    setLooper(nullptr);
}

thread_id BLooper::Run() {
    if (running_) {
        return B_ALREADY_RUNNING;
    }
    thread_id t = spawn_thread(loopEntry, Name()[0] ? Name() : "looper", priority_, this);
    if (t < 0) {
        return t;
    }
    // Both are set before the thread is resumed: Quit compares thread_ with the calling thread,
    // and the loop's final clearing of running_ must not be overwritten from here.
    thread_ = t;
    running_ = true;
    resume_thread(t);
    return t;
}

int32 BLooper::loopEntry(void* looper) {
    static_cast<BLooper*>(looper)->loop();
    return 0;
}

void BLooper::loop() {
    bool deleteSelf = false;
    while (true) {
        tezu::kit::Envelope envelope;
        if (!port_->pop(&envelope)) {
            break;
        }
        // Posted by a Quit on another thread, which deletes the looper after the join, so
        // deleteSelf stays false.
        if (envelope.message->what == kQuitLoop) {
            break;
        }
        Lock();
        BHandler* target = nullptr;
        if (envelope.target == BMessenger::kPreferredHandler || envelope.target == Token()) {
            target = this;
        } else {
            for (BHandler* h : handlers_) {
                if (h->Token() == envelope.target) {
                    target = h;
                }
            }
        }
        // A token that matches no attached handler, say one removed after the post, leaves target
        // null, and the message is not dispatched.
        if (target) {
            BMessage* message = envelope.message.get();
            current_ = message;
            if (message->what == B_QUIT_REQUESTED && target == this) {
                if (QuitRequested()) {
                    Quit();  // on our own thread: ends the loop after this message
                }
            } else {
                DispatchMessage(message, target);
            }
            current_ = nullptr;
            // A sender waiting for an answer that nobody gave gets one.
            if (message->IsSourceWaiting()) {
                message->SendReply(B_NO_REPLY);
            }
        }
        bool stop = quitting_;
        Unlock();
        if (stop) {
            deleteSelf = !quitFromOutside_;
            break;
        }
    }
    running_ = false;
    if (deleteSelf) {
        delete this;
    }
}

void BLooper::Quit() {
    if (!running_) {
        delete this;
        return;
    }
    if (find_thread(nullptr) == thread_) {
        // From a handler on our own thread: the loop ends after this message.
        quitting_ = true;
        return;
    }
    // Set before quitting_: a loop that sees quitting_ must see this flag too, or it would delete
    // the looper that this thread deletes below.
    quitFromOutside_ = true;
    quitting_ = true;
    port_->pushUrgent(tezu::kit::Envelope{Token(), std::make_unique<BMessage>(kQuitLoop)});
    // The caller holds the lock (as it must); let the thread finish its message.
    while (IsLocked()) {
        // One Unlock per nested Lock; with a level still held, the loop could block in its own
        // Lock and the join would never end.
        Unlock();
    }
    wait_for_thread(thread_, nullptr);
    delete this;
}

bool BLooper::QuitRequested() { return true; }

status_t BLooper::PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo) {
    if (!message) {
        return B_BAD_VALUE;
    }
    // A handler attached elsewhere, or nowhere, is refused, since the loop searches only its own
    // handlers for the token.
    if (handler && handler->Looper() != this) {
        return B_MISMATCHED_VALUES;
    }
    auto copy = std::make_unique<BMessage>(*message);
    if (replyTo) {
        copy->setReturnAddress(BMessenger(replyTo), false);
    }
    return port_->push(tezu::kit::Envelope{handler ? handler->Token() : Token(), std::move(copy)}, 0);
}

void BLooper::MessageReceived(BMessage* message) { BHandler::MessageReceived(message); }

void BLooper::DispatchMessage(BMessage* message, BHandler* target) { target->MessageReceived(message); }

void BLooper::AddHandler(BHandler* handler) {
    if (!handler || handler->Looper() == this) {
        return;
    }
    if (handler->Looper()) {
        handler->Looper()->RemoveHandler(handler);
    }
    handlers_.push_back(handler);
    handler->setLooper(this);
}

bool BLooper::RemoveHandler(BHandler* handler) {
    auto it = std::find(handlers_.begin(), handlers_.end(), handler);
    if (it == handlers_.end() || handler == this) {
        return false;
    }
    handlers_.erase(it);
    handler->setLooper(nullptr);
    return true;
}

bool BLooper::IsMessageWaiting(uint32 what) const {
    return port_->holds(what);
}

bool BLooper::Lock() {
    lock_.lock();
    lockOwner_ = std::this_thread::get_id();
    ++lockDepth_;
    return true;
}

void BLooper::Unlock() {
    if (!IsLocked()) {
        return;
    }
    if (--lockDepth_ == 0) {
        // After two Locks the first Unlock leaves depth 1 and the owner in place; the second
        // clears the owner while the mutex is still held, so the next owner's id cannot be wiped.
        lockOwner_ = std::thread::id();
    }
    lock_.unlock();
}

bool BLooper::IsLocked() const { return lockOwner_.load() == std::this_thread::get_id() && lockDepth_ > 0; }
