// BHandler: something that messages can be addressed to. Every handler has
// a process-wide token that is never reused, so a message for a handler
// that is gone is dropped instead of reaching freed memory.
#pragma once

#include <string>

#include "platform/Archivable.h"
#include "platform/SupportDefs.h"

class BLooper;
class BMessage;

class TEZU_EXPORT BHandler : public BArchivable {
public:
    explicit BHandler(const char* name = nullptr);
    ~BHandler() override;
    BHandler(const BHandler&) = delete;
    BHandler& operator=(const BHandler&) = delete;

    virtual void MessageReceived(BMessage* message);

    BLooper* Looper() const { return looper_; }
    const char* Name() const { return name_.c_str(); }
    void SetName(const char* name) { name_ = name ? name : ""; }
    bool LockLooper();
    void UnlockLooper();
    uint64 Token() const { return token_; }

    // Kit internals: set by BLooper::AddHandler / RemoveHandler.
    void setLooper(BLooper* looper);

private:
    std::string name_;
    uint64 token_;
    BLooper* looper_ = nullptr;
};
