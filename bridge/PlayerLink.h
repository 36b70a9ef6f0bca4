// PlayerLink: the handler that CL-Amp's peers talk to. Its messenger goes
// out in every answer to a hello ("Msgr"); it answers each 'CLAi' with the
// record of the MPRIS player followed now and carries out the commands 800
// to 810.
//
// It outlives the application object that holds it: the bridge drops its
// CL-Amp name while no player runs and takes it again with a new
// application object, and the handler keeps its token all along, so the
// messenger a front end already holds goes on working.
#pragma once

#include "platform/Application.h"
#include "platform/Handler.h"

class BMessage;

namespace tezu::bridge {

class MprisFollower;

class PlayerLink : public BHandler {
public:
    explicit PlayerLink(MprisFollower& follower);
    void MessageReceived(BMessage* message) override;

private:
    MprisFollower& follower_;
};

// The application that owns the CL-Amp signature's name while it exists.
class BridgeApp : public BApplication {
public:
    explicit BridgeApp(PlayerLink& link);
    ~BridgeApp() override;
    void MessageReceived(BMessage* message) override;

private:
    PlayerLink& link_;
};

}  // namespace tezu::bridge
