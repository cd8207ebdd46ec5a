#pragma once

#include <QObject>

// The transport a host drives by signal and slot: play, pause, seek, speed
// steps, jumps to the in and out points, and trimming.
class TransportControllable : public QObject
{
    Q_OBJECT

public:
    explicit TransportControllable(QObject *parent = nullptr);

public slots:
    virtual void play(double speed = 1.0) = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(int position) = 0;
    virtual void rewind(bool forceChangeDirection) = 0;
    virtual void fastForward(bool forceChangeDirection) = 0;
    virtual void previous(int currentPosition) = 0;
    virtual void next(int currentPosition) = 0;
    virtual void setIn(int) = 0;
    virtual void setOut(int) = 0;
};
