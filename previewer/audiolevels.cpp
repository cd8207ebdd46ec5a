#include "audiolevels.h"

#include "audiolevelpacking.h"
#include "cache/cachekeys.h"
#include "console.h"
#include "imagefile.h"
#include "producers.h"
#include "cache/thumbnaildatabase.h"

#include <QFileInfo>
#include <cstdio>
#include <framework/mlt.h>
#include <limits>
#include <memory>
#include <mlt++/MltFrame.h>

namespace {

constexpr int audioFrequency = 48000;
constexpr int audioChannels = 2;

bool frameHasAudio(Mlt::Frame *frame)
{
    return frame && frame->is_valid() && frame->get_int("test_audio") == 0;
}

// Fetching the audio runs the level filter, which leaves its results on the
// frame. The channel filter delivers two channels whatever the source has.
// A fetch that fails counts as a frame without audio: its levels were not
// measured. MLT's C call is taken for its error, which the object wrapper
// drops.
void addLevelsOfFrame(Mlt::Frame &frame, float framesPerSecond, int loopCount,
                      AudioLevelList &levels)
{
    mlt_audio_format format = mlt_audio_s16;
    int frequency = audioFrequency;
    int channels = audioChannels;
    int samples = mlt_audio_calculate_frame_samples(framesPerSecond, audioFrequency, loopCount);
    void *audio = nullptr;
    if (mlt_frame_get_audio(frame.get_frame(), &audio, &format, &frequency, &channels, &samples) != 0 || !audio) {
        levels.addFrameWithoutAudio();
        return;
    }
    levels.addFrame(frame.get_double("meta.media.audio_level.0"),
                    frame.get_double("meta.media.audio_level.1"));
}

// MLT gives media whose end it does not know, such as a still picture read
// through FFmpeg or a live stream, the longest length it has. A pass over
// that many frames would never end.
bool hasKnownEnd(Mlt::Producer &producer)
{
    return producer.get_playtime() < std::numeric_limits<int>::max();
}

void reportUnknownEnd(Mlt::Producer &producer)
{
    const char *resource = producer.get("resource");
    std::fprintf(stderr, "tavero-preview: no audio levels for \"%s\", its length is not known\n",
                 resource ? resource : "");
}

// One pass over the producer, one frame at a time; a q at the console ends
// it with the levels read so far.
AudioLevelList readAudioLevels(Mlt::Producer &audioProducer, float framesPerSecond)
{
    AudioLevelList levels;
    const int frameCount = audioProducer.get_playtime();
    for (int i = 0; i < frameCount; ++i) {
        if (quitKeyPressed())
            break;
        const std::unique_ptr<Mlt::Frame> frame(audioProducer.get_frame(0));
        if (frameHasAudio(frame.get()))
            addLevelsOfFrame(*frame, framesPerSecond, i, levels);
        else
            levels.addFrameWithoutAudio();
    }
    return levels;
}

// An empty file is what a save on a full disk used to leave; it holds no
// levels and is made again.
bool audioLevelsFileExists(const QString &path)
{
    const QFileInfo file(path);
    return file.isFile() && file.size() > 0;
}

// The folder is made here too: no strip may have been asked for.
bool saveAudioLevelsFile(const QImage &image, const QString &path)
{
    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    QString reason;
    if (savePngFile(image, absolutePath, &reason))
        return true;
    std::fprintf(stderr, "tavero-preview: cannot save the audio levels to \"%s\": %s\n",
                 absolutePath.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
    return false;
}

} // namespace

QString audioLevelsFilePath(const QString &cacheFolder, const QString &key)
{
    if (key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\')))
        return QString();
    return cacheFolder + QStringLiteral("/preview/%1.png").arg(key);
}

QImage audioLevelsImage(Mlt::Producer &audioProducer, float framesPerSecond)
{
    const QString key = audioLevelsKey(audioProducer);
    if (const std::optional<QImage> stored = lookupImage(key)) {
        touchImage(key);
        return *stored;
    }

    if (!hasKnownEnd(audioProducer)) {
        reportUnknownEnd(audioProducer);
        return QImage();
    }
    const AudioLevelList levels = readAudioLevels(audioProducer, framesPerSecond);
    const QImage image = packAudioLevels(levels.values(), quitKeyPressed);
    if (!image.isNull())
        storeImage(key, image);
    return image;
}

AudioLevelsOutcome makeAudioLevels(bool asked, const ThumbnailSource &source,
                                   Mlt::Producer &mainProducer, const QString &cacheFolder)
{
    if (!asked)
        return AudioLevelsOutcome::Finished;
    const QString path = audioLevelsFilePath(cacheFolder, audioLevelsKey(source.producer));
    if (!path.isEmpty() && audioLevelsFileExists(path))
        return AudioLevelsOutcome::Finished;

    const std::unique_ptr<Mlt::Producer> audioProducer =
        openAudioProducer(source.profile, source.serviceName, mainProducer);
    if (!audioProducer->is_valid())
        return AudioLevelsOutcome::Finished;

    const QImage image = audioLevelsImage(*audioProducer, float(mainProducer.get_fps()));
    if (image.isNull() || path.isEmpty() || saveAudioLevelsFile(image, path))
        return AudioLevelsOutcome::Finished;
    return AudioLevelsOutcome::SaveFailed;
}
