#pragma once

#include "controller.h"
#include "sharedframe.h"

namespace Mlt {

// The player without a video surface: frames reach it only through its
// consumer, and it has no display to configure.
class mltplayer : public Controller
{
public:
    explicit mltplayer(QObject *parent = nullptr);

    int setupConsumer() override;
    int reconfigure() override { return 0; }
    int displayWidth() override { return 0; }
    int displayHeight() override { return 0; }

private:
    SharedFrame sharedFrame;
};

} // namespace Mlt
