/*
 * Keeps each handler's token and its tie to a looper in step, and gives the default answers to
 * messages and archiving. Construction registers the token, setLooper binds it to the looper's
 * port or to nothing, and destruction undoes both.
 */
#include "platform/Handler.h"

#include "platform/Archivable.h"
#include "platform/Looper.h"
#include "platform/Message.h"
#include "platform/Port.h"

BHandler::BHandler(const char* name) : name_(name ? name : ""), token_(tezu::kit::registerToken(this)) {}

BHandler::~BHandler() {
    // Leaving the looper first takes this pointer out of its handler list, so its loop cannot pick
    // a handler that is being destroyed.
    if (looper_) {
        looper_->RemoveHandler(this);
    }
    tezu::kit::unregisterToken(token_);
}

void BHandler::MessageReceived(BMessage* message) {
    // Nobody understood it: tell a sender that waits, so it does not wait in vain.
    if (message && message->IsSourceWaiting()) {
        message->SendReply(B_MESSAGE_NOT_UNDERSTOOD);
    }
}

bool BHandler::LockLooper() { return looper_ && looper_->Lock(); }

void BHandler::UnlockLooper() {
    if (looper_) {
        looper_->Unlock();
    }
}

void BHandler::setLooper(BLooper* looper) {
    looper_ = looper;
    tezu::kit::bindToken(token_, looper, looper ? looper->port() : nullptr);
}

status_t BArchivable::Archive(BMessage* archive, bool deep) const {
    (void)deep;
    return archive ? B_OK : B_BAD_VALUE;
}

bool validate_instantiation(BMessage* archive, const char* className) {
    if (!archive || !className) {
        return false;
    }
    const char* name;
    // An archive may hold several "class" strings, and a match at any index is enough.
    for (int32 i = 0; archive->FindString("class", i, &name) == B_OK; ++i) {
        if (std::string(name) == className) {
            return true;
        }
    }
    return false;
}
