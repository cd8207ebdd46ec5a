#pragma once

#include "transportcontrollable.h"

namespace Mlt {

// The transport slots of the player. There is one player per process, so
// every slot drives that player, whichever slot object it was invoked on.
class TransportControl : public TransportControllable
{
    Q_OBJECT

public:
    explicit TransportControl(QObject *parent = nullptr);

public slots:
    void play(double speed = 1.0) override;
    void pause() override;
    void stop() override;
    void seek(int position) override;
    void rewind(bool forceChangeDirection) override;
    void fastForward(bool forceChangeDirection) override;
    void previous(int currentPosition) override;
    void next(int currentPosition) override;
    void setIn(int in) override;
    void setOut(int out) override;
};

} // namespace Mlt
