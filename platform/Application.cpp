/*
 * Ties the process's main message loop to a bus name. The constructor publishes the object as
 * be_app and claims the name, Run dispatches messages from the port until a quit, and the
 * destructor gives back what was claimed.
 */
#include "platform/Application.h"

#include <cstdio>

#include "platform/Bus.h"
#include "platform/Message.h"
#include "platform/Port.h"

BApplication* be_app = nullptr;

BApplication::BApplication(const char* signature, status_t* error)
    : BLooper(signature, B_NORMAL_PRIORITY), signature_(signature ? signature : "") {
    be_app = this;
    tezu::kit::setPreferredToken(Token());
    busName_ = tezu::kit::busNameForSignature(signature_);
    tezu::kit::Bus* bus = tezu::kit::Bus::get();
    if (busName_.empty()) {
        initStatus_ = B_BAD_VALUE;
    } else if (!bus) {
        initStatus_ = B_BAD_PORT_ID;
    } else {
        initStatus_ = bus->requestName(busName_);
        ownsName_ = initStatus_ == B_OK;
    }
    if (error) {
        *error = initStatus_;
    }
}

BApplication::~BApplication() {
    // Only a name this object obtained is released; after a failed request it may belong to
    // another process.
    if (ownsName_) {
        if (auto* bus = tezu::kit::Bus::get()) {
            bus->releaseName(busName_);
        }
    }
    if (be_app == this) {
        be_app = nullptr;
        tezu::kit::setPreferredToken(BMessenger::kNoToken);
    }
}

thread_id BApplication::Run() {
    // The application's loop runs on the calling thread (the main thread).
    ReadyToRun();
    while (!quitRequested_) {
        tezu::kit::Envelope envelope;
        if (!port()->pop(&envelope)) {
            break;
        }
        if (envelope.message->what == B_QUIT_REQUESTED) {
            if (QuitRequested()) {
                break;
            }
            continue;
        }
        Lock();
        BLooper* looper = nullptr;
        BHandler* target = BMessenger::fromAddress("", envelope.target).Target(&looper);
        // Preferred, own and foreign targets all end at the application; only a handler of this
        // looper keeps its message.
        if (envelope.target == BMessenger::kPreferredHandler || envelope.target == Token() || looper != this) {
            target = this;
        }
        DispatchMessage(envelope.message.get(), target);
        // A sender still waiting after the dispatch gets an empty answer, so it does not wait on.
        if (envelope.message->IsSourceWaiting()) {
            envelope.message->SendReply(B_NO_REPLY);
        }
        Unlock();
    }
    return B_OK;
}

void BApplication::Quit() {
    // Ends Run; the application object is deleted by its owner (main).
    quitRequested_ = true;
    // The flag is read only between messages, so this one gets Run out of a waiting pop. Even if
    // QuitRequested refuses, the loop then ends.
    port()->pushUrgent(tezu::kit::Envelope{Token(), std::make_unique<BMessage>(B_QUIT_REQUESTED)});
}
