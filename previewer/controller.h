#pragma once

#include "sharedframe.h"

#include <QImage>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <mlt++/MltConsumer.h>
#include <mlt++/MltFrame.h>
#include <mlt++/MltProducer.h>
#include <mlt++/MltProfile.h>

namespace Mlt {

// The engine's one MLT player. Making it restarts MLT and switches the
// process to the "C" locale, so it is made only when a frame has to be
// rendered, and then lives until the process ends.
class Controller : public QObject
{
    Q_OBJECT

public:
    // The player of the process, made at the first call.
    static Controller &singleton(QObject *parent = nullptr);

    ~Controller() override;

    // Makes the consumer when there is none and connects the producer to it.
    virtual int setupConsumer() = 0;
    // Display hooks of a player with a video surface.
    virtual int reconfigure() = 0;
    virtual int displayWidth() = 0;
    virtual int displayHeight() = 0;

    // The frame at a position, rendered at the given size. Near the end of
    // the producer the last frames may not decode, so it takes the last
    // image of five frames before the position instead.
    QImage renderFrame(Mlt::Producer &producer, int position, int width, int height) const;

    // The image of a frame in Format_ARGB32: opaque red when the frame is
    // missing, null when it has no image.
    QImage frameToImage(Mlt::Frame *frame, int width, int height) const;

signals:
    void positionChanged(qlonglong position);
    void frameDisplayed(SharedFrame frame);

protected:
    explicit Controller(QObject *parent);

    bool autoProfile;
    bool scrubAudio;
    QScopedPointer<Mlt::Producer> producer;
    QScopedPointer<Mlt::Consumer> consumer;
    Mlt::Profile profile;
    Mlt::Profile previewProfile;
    int audioChannels;
    QString url;
    double volume;
    QScopedPointer<Mlt::Producer> savedProducer;
    QScopedPointer<Mlt::Producer> blackProducer;
    QString projectFolder;

private:
    void initialise();
};

} // namespace Mlt
