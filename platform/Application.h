// BApplication: the process's main looper, which owns the bus name of its
// signature while it exists. Messages sent to the application by
// signature arrive at its preferred handler, the application itself.
#pragma once

#include <string>

#include "platform/Looper.h"

class TEZU_EXPORT BApplication : public BLooper {
public:
    explicit BApplication(const char* signature, status_t* error = nullptr);
    ~BApplication() override;

    status_t InitCheck() const { return initStatus_; }
    const char* Signature() const { return signature_.c_str(); }

    // Runs the message loop on the calling thread until Quit.
    thread_id Run() override;
    void Quit() override;
    virtual void ReadyToRun() {}

private:
    std::string signature_;
    std::string busName_;
    status_t initStatus_ = B_NO_INIT;
    bool ownsName_ = false;
    std::atomic<bool> quitRequested_{false};
};

extern TEZU_EXPORT BApplication* be_app;
