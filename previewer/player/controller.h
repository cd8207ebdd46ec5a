#pragma once

#include "sharedframe.h"
#include "transportcontrol.h"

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
    // Display hook of a player with a video surface.
    virtual int reconfigure() = 0;

    // Adopts a producer that the caller built; the player owns it from the
    // call on, adopted or not. 0 when adopted, 1 when none or not valid.
    virtual int setProducer(Mlt::Producer *producer);
    // Loads a media file or project in place of the current media. Always 0:
    // whether it loaded shows in the producer's validity.
    virtual int open(const QString &mediaUrl, const QString &urlToSave);
    // Stops the consumer and lets the media go, keeping a handle on a plain
    // seekable clip in savedProducer.
    virtual void close();

    // Display size of a player with a video surface.
    virtual int displayWidth() = 0;
    virtual int displayHeight() = 0;

    virtual void play(double speed);
    // Stops on the frame after the one the consumer showed last.
    virtual void pause();
    virtual void seek(int position);
    // Asks the consumer to show the current frame again.
    virtual void refreshConsumer(bool scrub);

    bool isFileProducer(Mlt::Producer *media) const;
    // An editor project: a tractor document that carries the "tavero" mark.
    bool isProject() const;
    bool isPlaylist() const;
    // About the given producer, or the current one when none is given.
    bool isSeekable(Mlt::Producer *media = nullptr) const;
    QString resource() const;
    // The preview profile follows the project profile, with an even size.
    void updatePreviewProfile();

    // Doubles the forward speed, or halves a backward one; from a standstill
    // it plays forward.
    void fastForward(bool forceChangeDirection);
    // Doubles the backward speed, or halves a forward one; from a standstill
    // it plays backward.
    void rewind(bool forceChangeDirection);
    // Jumps back to the out point, the in point or the start, whichever
    // comes first before the position.
    void previous(int currentPosition);
    // Stores the volume and gives it to the consumer, or silence when
    // asked for while paused.
    void setVolume(double newVolume, bool muteWhilePaused);

    // Trims the media; the fade filters and the filters that shared the
    // moved edge go along with it.
    void setIn(int in);
    void setOut(int out);

    // The frame at a position, rendered at the given size. Near the end of
    // the producer the last frames may not decode, so it takes the last
    // image of five frames before the position instead.
    QImage renderFrame(Mlt::Producer &producer, int position, int width, int height) const;

    // The image of a frame in Format_ARGB32: opaque red when the frame is
    // missing, null when it has no image or a picture too thin for MLT to
    // scale (renderFrame takes such a picture again and scales it itself).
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
    Mlt::TransportControl transportControl;
    QScopedPointer<Mlt::Producer> savedProducer;
    QScopedPointer<Mlt::Producer> blackProducer;
    QString projectFolder;

    // Steps of the stop and next slots of the transport control: stop the
    // consumer and go back to the start; jump on to the in point, the out
    // point or the last frame, whichever comes first after the position.
    void stopTransport();
    void seekToNextPoint(int currentPosition);

private:
    friend class TransportControl;

    void initialise();

    // Parts of open.
    void readProjectSettings(const QString &mediaUrl);
    void rememberUrlToSave(const QString &urlToSave);
    void keepCreationTime();

    // A producer that MLT could open; MLT cannot seek any other.
    bool hasValidProducer() const;
};

} // namespace Mlt
