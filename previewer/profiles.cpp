/*
 * Builds and repairs the MLT profiles of a preview run: the project profile, from a named profile
 * or from an automatic base that the media later replaces, and the thumbnail profile derived from
 * it at a fixed height. Widths and heights copied or taken from media are rounded up to even
 * numbers, a sample aspect of 0 or less becomes square pixels, and a frame size of 0 or less is
 * reported rather than changed.
 */
#include "profiles.h"

#include "engineglobals.h"
#include "reportonce.h"

#include <QtGlobal>
#include <cmath>
#include <limits>

namespace {

constexpr const char *automaticBaseProfileName = "atsc_1080p_25";

} // namespace

int roundUp(int value, int step)
{
    if (value <= 0)
        return value;
    // In 64 bits so that sizes near the type's limit do not overflow.
    const qint64 total = qint64(value) + step - 1;
    // Example: 1919 with step 2 gives a total of 1920, which is kept; 1920 gives 1921, less its
    // remainder 1, so 1920.
    const qint64 rounded = total - total % step;
    // With step 2 this caps at 2147483646, the largest even int.
    if (rounded > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max() - std::numeric_limits<int>::max() % step;
    return static_cast<int>(rounded);
}

void copyProfileWithEvenSize(Mlt::Profile &from, Mlt::Profile &to)
{
    to.set_colorspace(from.colorspace());
    to.set_frame_rate(from.frame_rate_num(), from.frame_rate_den());
    to.set_width(roundUp(from.width(), 2));
    to.set_height(roundUp(from.height(), 2));
    to.set_progressive(from.progressive());
    to.set_sample_aspect(from.sample_aspect_num(), from.sample_aspect_den());
    to.set_display_aspect(from.display_aspect_num(), from.display_aspect_den());
}

void takeProfileFromMedia(Mlt::Profile &profile, Mlt::Producer &producer)
{
    profile.from_producer(producer);
    profile.set_width(roundUp(profile.width(), 2));
    profile.set_height(roundUp(profile.height(), 2));
}

ProfileShape keepProfileUsable(Mlt::Profile &profile, const QString &resource)
{
    // Checked before the size, so the aspect is repaired even when the size is then reported
    // impossible.
    if (profile.sample_aspect_num() <= 0 || profile.sample_aspect_den() <= 0) {
        reportOnce(QStringLiteral("tavero-preview: \"%1\" states a sample aspect of %2:%3; its pixels are taken "
                                  "as square\n")
                       .arg(resource)
                       .arg(profile.sample_aspect_num())
                       .arg(profile.sample_aspect_den())
                       .toLocal8Bit()
                       .toStdString());
        profile.set_sample_aspect(1, 1);
    }
    if (profile.width() <= 0 || profile.height() <= 0)
        return ProfileShape::ImpossibleSize;
    return ProfileShape::Usable;
}

void setProfile(const QString &name)
{
    if (!name.isEmpty()) {
        Mlt::Profile named(name.toUtf8().constData());
        copyProfileWithEvenSize(named, projectProfile);
        projectProfile.set_explicit(1);
    } else {
        // Cleared before the copy, so openProducer takes the size and rate from the media over
        // these seed values.
        projectProfile.set_explicit(0);
        Mlt::Profile automatic(automaticBaseProfileName);
        copyProfileWithEvenSize(automatic, projectProfile);
    }
}

int thumbnailWidthFor(int frameWidth, int frameHeight)
{
    // Example: a 1920x1080 frame gives a ratio of 24 and a width of 80; 720x576 gives 56.25,
    // truncated to 56.
    const float heightRatio = static_cast<float>(frameHeight) / 45.0f;
    const float width = static_cast<float>(frameWidth) / heightRatio;
    // A zero height gives infinity or NaN, which has no integer value.
    if (!std::isfinite(width) || width >= 2147483648.0f || width <= -2147483648.0f)
        return 0;
    return static_cast<int>(width);
}

int setUpThumbnailProfile(Mlt::Profile &thumbnailProfile)
{
    // Only rate, size and display aspect are set; the sample aspect and other fields stay as the
    // base profile had them.
    thumbnailProfile.set_frame_rate(projectProfile.frame_rate_num(), projectProfile.frame_rate_den());
    const int width = thumbnailWidthFor(projectProfile.width(), projectProfile.height());
    thumbnailProfile.set_width(width);
    thumbnailProfile.set_height(thumbnailHeight);
    thumbnailProfile.set_display_aspect(projectProfile.display_aspect_num(),
                                        projectProfile.display_aspect_den());
    return width;
}
