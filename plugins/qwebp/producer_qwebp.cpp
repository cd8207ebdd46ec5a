#include "producer_qwebp.h"

#include "poolimage.h"
#include "reportonce.h"
#include "webpcontent.h"
#include "webppicturereader.h"

#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// One picture of the file: where it lies in the file, and its pixels once
// an image of it has been asked for.
struct QwebpPicture
{
    std::shared_ptr<WebpContent> content;
    int index;
    bool decodeTried;
    QImage image;
};

struct QwebpSource
{
    std::shared_ptr<WebpContent> content;      // the file as last read
    WebpPictureReader reader;                  // decodes the pictures of an animation in order
    std::shared_ptr<WebpContent> readerContent; // what the reader reads
};

namespace {

const char *const pictureKey = "qwebp.qimage";
const char *const imageKey = "qwebp.image";
const char *const alphaKey = "qwebp.alpha";

mlt_service service_of(qwebp_producer self)
{
    return MLT_PRODUCER_SERVICE(&self->parent);
}

mlt_properties properties_of(qwebp_producer self)
{
    return MLT_PRODUCER_PROPERTIES(&self->parent);
}

// A profile without a usable frame rate gives 0: pictures then last no
// frames and nothing is cached.
int whole_fps(mlt_profile profile)
{
    if (!profile || profile->frame_rate_den == 0)
        return 0;
    return profile->frame_rate_num / profile->frame_rate_den;
}

int caching_enabled(qwebp_producer self)
{
    return mlt_properties_get_int(properties_of(self), "fps") > 1;
}

void delete_picture(void *picture)
{
    delete static_cast<QwebpPicture *>(picture);
}

void release_item(mlt_cache_item &item)
{
    if (item)
        mlt_cache_item_close(item);
    item = nullptr;
}

void *item_data(mlt_cache_item item, int *size)
{
    if (size)
        *size = 0;
    return item ? mlt_cache_item_data(item, size) : nullptr;
}

uint8_t *pool_copy(const void *data, int size)
{
    return poolImageCopy(static_cast<const uint8_t *>(data), size);
}

// A new picture makes the image rendered from the previous one stale,
// even where the size asked for is the picture's own.
void drop_cached_image(qwebp_producer self)
{
    mlt_service_cache_put(service_of(self), imageKey, nullptr, 0, nullptr);
    mlt_service_cache_put(service_of(self), alphaKey, nullptr, 0, nullptr);
}

const char *resource_of(qwebp_producer self)
{
    const char *resource = mlt_properties_get(properties_of(self), "resource");
    return resource ? resource : "";
}

void report_not_decoded(qwebp_producer self, const std::string &reason)
{
    reportOnce("qwebp: \"" + std::string(resource_of(self)) + "\" not decoded: " + reason + "\n");
}

void report_damaged(qwebp_producer self)
{
    report_not_decoded(self, "it is damaged or incomplete");
}

// A WebP file refused or without a picture; a file that was WebP and is not
// any more counts as damaged.
void report_unusable(qwebp_producer self, const WebpContent &content)
{
    switch (content.verdict()) {
    case WebpContent::Verdict::TooLarge: {
        const QSize size = content.layout().largestSize;
        report_not_decoded(self, "its pictures of " + std::to_string(size.width()) + " x "
                                     + std::to_string(size.height()) + " pixels would take more than "
                                     + std::to_string(webpDecodedBytesLimit / (1024 * 1024)) + " MB once decoded");
        break;
    }
    case WebpContent::Verdict::NotWebp:
    case WebpContent::Verdict::NoPicture:
        report_damaged(self);
        break;
    case WebpContent::Verdict::Decodable:
        break;
    }
}

// The file is never read again. Its size is not published either: MLT's
// scalers would then ask for the picture at that size and build a stand-in
// of as many pixels.
void refuse_file(qwebp_producer self)
{
    self->refused = 1;
    self->source->content.reset();
    self->file->close();
}

// The file is read and checked again only when it has changed since; a
// change that makes it unusable is said once.
void refresh_content(qwebp_producer self)
{
    std::shared_ptr<WebpContent> content = WebpContent::of(*self->file);
    if (content == self->source->content)
        return;
    self->source->content = std::move(content);
    report_unusable(self, *self->source->content);
}

// A step that finds no picture shows none: the one before must not come
// back from the cache.
void forget_current_picture(qwebp_producer self, int enable_caching)
{
    self->picture = nullptr;
    self->image_data = nullptr;
    if (enable_caching) {
        release_item(self->picture_item);
        mlt_service_cache_put(service_of(self), pictureKey, nullptr, 0, nullptr);
        drop_cached_image(self);
    } else {
        mlt_properties_set_data(properties_of(self), pictureKey, nullptr, 0, nullptr, nullptr);
    }
}

// A rewind comes once the sequence has taken every picture counted so far,
// and lets it take the file's pictures once more. After a pass in which the
// file held none, the steps that found no picture are not owed to the next.
void rewind(qwebp_producer self)
{
    refresh_content(self);
    self->next_picture = 0;
    self->picture_duration = 0;
    self->pictures_total = int(std::min<int64_t>(int64_t(std::max(self->pictures_total, self->decoded))
                                                     + self->source->content->pictureCount(),
                                                 INT_MAX));
}

// Frames that a picture of the given delay is shown for, truncated.
int duration_in_frames(int fps, int delay_ms)
{
    const double frames = double(fps) * (double(std::max(delay_ms, 0)) / 1000.0);
    return int(std::clamp(frames, 0.0, double(INT_MAX)));
}

void store_picture(qwebp_producer self, QwebpPicture *picture, int enable_caching)
{
    if (enable_caching) {
        release_item(self->picture_item);
        mlt_service_cache_put(service_of(self), pictureKey, picture, 0, delete_picture);
        self->picture_item = mlt_service_cache_get(service_of(self), pictureKey);
    } else {
        mlt_properties_set_data(properties_of(self), pictureKey, picture, 0, delete_picture, nullptr);
    }
    self->picture = picture;
}

void keep_picture(qwebp_producer self, QwebpPicture *picture, int enable_caching)
{
    store_picture(self, picture, enable_caching);
    if (enable_caching)
        drop_cached_image(self);
}

// The copy shares the still's pixels; the cache may drop it, the still stays.
void show_still(qwebp_producer self, int enable_caching)
{
    if (!self->picture)
        store_picture(self, new QwebpPicture(*self->still), enable_caching);
}

void forget_still(qwebp_producer self)
{
    delete self->still;
    self->still = nullptr;
}

void record_picture_size(qwebp_producer self, const QSize &size)
{
    mlt_properties properties = properties_of(self);
    self->image_width = size.width();
    self->image_height = size.height();
    mlt_events_block(properties, nullptr);
    mlt_properties_set_int(properties, "meta.media.width", self->image_width);
    mlt_properties_set_int(properties, "meta.media.height", self->image_height);
    mlt_events_unblock(properties, nullptr);
}

// The sequence moves on by the picture's delay, which the file states; the
// picture itself is decoded only when an image of it is asked for.
void take_next_picture(qwebp_producer self, int enable_caching)
{
    self->image_data = nullptr;
    const std::shared_ptr<WebpContent> &content = self->source->content;
    const int index = self->next_picture++;
    const bool present = index < content->pictureCount();
    const int delay = present ? content->layout().delays[size_t(index)] : 0;
    const int fps = mlt_properties_get_int(properties_of(self), "fps");
    self->picture_duration = duration_in_frames(fps, delay);
    self->shown_until = int(std::min<int64_t>(int64_t(self->shown_until) + self->picture_duration, INT_MAX));
    self->decoded += 1;
    if (!present) {
        forget_current_picture(self, enable_caching);
        return;
    }
    auto *picture = new QwebpPicture{content, index, false, QImage()};
    keep_picture(self, picture, enable_caching);
    record_picture_size(self, content->layout().pictureSize);
    if (content->pictureCount() == 1) {
        forget_still(self);
        self->still = new QwebpPicture(*picture);
    }
}

QImage decode_picture(qwebp_producer self, const QwebpPicture &picture)
{
    if (picture.content->pictureCount() == 1)
        return picture.content->stillPicture();
    QwebpSource &source = *self->source;
    if (source.readerContent != picture.content || source.reader.nextIndex() > picture.index) {
        source.reader.start(picture.content->bytes());
        source.readerContent = picture.content;
    }
    QImage image;
    while (source.reader.nextIndex() <= picture.index) {
        // The canvas is shared with the picture read last: letting that go
        // first spares a copy of the canvas.
        image = QImage();
        image = source.reader.next();
    }
    return image;
}

// The pixels of a picture, decoded at the first image asked of it; null
// when it cannot be decoded.
const QImage *pixels_of(qwebp_producer self, QwebpPicture *picture)
{
    if (!picture->decodeTried) {
        picture->decodeTried = true;
        picture->image = decode_picture(self, *picture);
        if (picture->image.isNull())
            report_damaged(self);
    }
    return picture->image.isNull() ? nullptr : &picture->image;
}

QSize picture_size(const QwebpPicture &picture)
{
    return picture.image.isNull() ? picture.content->layout().pictureSize : picture.image.size();
}

// Pictures of an animation follow one another by their durations; a
// picture that the cache dropped is replaced by the next one.
void follow_sequence(qwebp_producer self, mlt_frame frame, int enable_caching)
{
    const mlt_position position = mlt_frame_original_position(frame) + mlt_producer_get_in(&self->parent);
    if (position > self->shown_until && self->decoded <= self->pictures_total)
        self->picture = nullptr;
    if (self->decoded >= self->pictures_total)
        rewind(self);
    if (!self->picture)
        take_next_picture(self, enable_caching);
}

// The current picture and image are forgotten, their owners keep them.
bool take_force_reload(qwebp_producer self)
{
    mlt_properties properties = properties_of(self);
    if (!mlt_properties_get_int(properties, "force_reload"))
        return false;
    self->picture = nullptr;
    self->image_data = nullptr;
    mlt_properties_set_int(properties, "force_reload", 0);
    return true;
}

void set_frame_size(mlt_frame frame, int width, int height)
{
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "width", width);
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "height", height);
}

void set_frame_size(qwebp_producer self, mlt_frame frame)
{
    set_frame_size(frame, self->image_width, self->image_height);
}

int image_size(qwebp_producer self)
{
    return mlt_image_format_size(self->image_format, self->image_width, self->image_height, nullptr);
}

bool smooth_scaling(mlt_frame frame)
{
    const char *interp = mlt_properties_get(MLT_FRAME_PROPERTIES(frame), "rescale.interp");
    return !interp || (std::strcmp(interp, "nearest") != 0 && std::strcmp(interp, "none") != 0);
}

QImage::Format full_format(bool alpha)
{
    return alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

// Later renderings at other sizes then start from the converted picture.
void cache_picture_in_full_format(QImage &picture)
{
    const QImage::Format format = full_format(picture.hasAlphaChannel());
    if (picture.format() != format)
        picture = picture.convertToFormat(format);
}

uint8_t *packed_rgba(const QImage &picture, int width, int height)
{
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        return nullptr;
    return pool_copy(rgba.constBits(), mlt_image_format_size(mlt_image_rgba, width, height, nullptr));
}

// Qt fills each scan line up to a multiple of four bytes; rgb rows lie
// packed.
uint8_t *packed_rgb(const QImage &picture, int width, int height)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return nullptr;
    const int size = mlt_image_format_size(mlt_image_rgb, width, height, nullptr);
    uint8_t *image = poolImageBuffer(size);
    if (!image)
        return nullptr;
    const size_t row = size_t(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(image + row * size_t(y), rgb.constScanLine(y), row);
    return image;
}

void render_scaled(qwebp_producer self, const QImage &picture, int width, int height, bool smooth)
{
    const bool alpha = picture.hasAlphaChannel();
    const QImage scaled = picture
                              .scaled(width, height, Qt::IgnoreAspectRatio,
                                      smooth ? Qt::SmoothTransformation : Qt::FastTransformation)
                              .convertToFormat(full_format(alpha));
    self->image_width = width;
    self->image_height = height;
    self->alpha_data = nullptr;
    self->alpha_size = 0;
    self->image_format = alpha ? mlt_image_rgba : mlt_image_rgb;
    if (scaled.isNull())
        self->image_data = nullptr;
    else
        self->image_data = alpha ? packed_rgba(scaled, width, height) : packed_rgb(scaled, width, height);
}

bool is_unconverted_request(mlt_image_format format)
{
    return format == mlt_image_none || format == mlt_image_movit;
}

// The alpha plane that a conversion left on the frame. Only a picture with
// an alpha channel has one: converting an opaque image, MLT's imageconvert
// sets an "alpha" that points at no plane, which is taken off the frame.
const void *converted_alpha(mlt_frame frame, mlt_image_format rendered_format, int *size)
{
    *size = 0;
    if (rendered_format == mlt_image_rgba)
        return mlt_properties_get_data(MLT_FRAME_PROPERTIES(frame), "alpha", size);
    mlt_frame_set_alpha(frame, nullptr, 0, nullptr);
    return nullptr;
}

// The frame converts the image with its own conversion function. It is
// called here rather than through mlt_frame_get_image, which drops its
// result: a conversion that fails may leave an image on the frame that it
// never wrote, and then no image is kept. The result and the alpha plane
// the conversion leaves are kept.
void convert_on_frame(qwebp_producer self, mlt_frame frame, mlt_image_format format)
{
    const mlt_image_format rendered_format = self->image_format;
    uint8_t *converted = self->image_data;
    mlt_image_format converted_format = rendered_format;
    mlt_frame_replace_image(frame, converted, rendered_format, self->image_width, self->image_height);
    mlt_frame_set_image(frame, converted, image_size(self), mlt_pool_release);
    self->image_data = nullptr;  // the frame owns it now

    if (frame->convert_image && frame->convert_image(frame, &converted, &converted_format, format) != 0)
        return;
    if (!converted)
        return;
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "format", converted_format);
    self->image_format = converted_format;
    self->image_data = pool_copy(converted, image_size(self));

    int alpha_size = 0;
    const void *alpha = converted_alpha(frame, rendered_format, &alpha_size);
    if (!alpha || !self->image_data)
        return;
    self->alpha_size = alpha_size > 0 ? alpha_size : self->image_width * self->image_height;
    self->alpha_data = pool_copy(alpha, self->alpha_size);
}

void cache_image(qwebp_producer self)
{
    mlt_service service = service_of(self);
    const int size = image_size(self);
    release_item(self->image_item);
    // An image that could not be made still replaces the cached one, which
    // no longer matches the record's size and format.
    mlt_service_cache_put(service, imageKey, self->image_data, self->image_data ? size : 0,
                          self->image_data ? mlt_pool_release : nullptr);
    self->image_item = mlt_service_cache_get(service, imageKey);
    release_item(self->alpha_item);
    // Without a plane of its own the image must not pick up one cached for
    // an earlier image.
    mlt_service_cache_put(service, alphaKey, self->alpha_data, self->alpha_data ? self->alpha_size : 0,
                          self->alpha_data ? mlt_pool_release : nullptr);
    if (self->alpha_data)
        self->alpha_item = mlt_service_cache_get(service, alphaKey);
}

void take_cached_entries(qwebp_producer self)
{
    mlt_service service = service_of(self);
    self->picture_item = mlt_service_cache_get(service, pictureKey);
    self->image_item = mlt_service_cache_get(service, imageKey);
    self->alpha_item = mlt_service_cache_get(service, alphaKey);
    self->picture = static_cast<QwebpPicture *>(item_data(self->picture_item, nullptr));
    self->image_data = static_cast<uint8_t *>(item_data(self->image_item, nullptr));
    self->alpha_data = static_cast<uint8_t *>(item_data(self->alpha_item, &self->alpha_size));
}

// The cache keeps what the record pointed to.
void release_cached_entries(qwebp_producer self)
{
    release_item(self->picture_item);
    release_item(self->image_item);
    release_item(self->alpha_item);
    self->picture = nullptr;
    self->image_data = nullptr;
    self->alpha_data = nullptr;
}

int alpha_bytes(qwebp_producer self)
{
    return self->alpha_size > 0 ? self->alpha_size : self->image_width * self->image_height;
}

// Every frame gets copies of its own; the cached image stays for the next.
bool deliver_copies(qwebp_producer self, mlt_frame frame, uint8_t **buffer, int size)
{
    uint8_t *image = pool_copy(self->image_data, size);
    if (!image)
        return false;
    mlt_frame_set_image(frame, image, size, mlt_pool_release);
    *buffer = image;
    mlt_log(service_of(self), MLT_LOG_DEBUG, "%dx%d (%s)\n", self->image_width, self->image_height,
            mlt_image_format_name(self->image_format));
    if (self->alpha_data) {
        const int bytes = alpha_bytes(self);
        if (uint8_t *alpha = pool_copy(self->alpha_data, bytes))
            mlt_frame_set_alpha(frame, alpha, bytes, mlt_pool_release);
    }
    return true;
}

void hand_over(qwebp_producer self, mlt_frame frame, uint8_t **buffer, int size)
{
    mlt_frame_set_image(frame, self->image_data, size, mlt_pool_release);
    *buffer = self->image_data;
    if (self->alpha_data)
        mlt_frame_set_alpha(frame, self->alpha_data, alpha_bytes(self), mlt_pool_release);
    self->image_data = nullptr;
    self->alpha_data = nullptr;
}

// The scalers above the producer name the size they scale to.
void take_rescale_size(mlt_frame frame, int *width, int *height)
{
    mlt_properties frame_properties = MLT_FRAME_PROPERTIES(frame);
    if (mlt_properties_get_int(frame_properties, "rescale_width") > 0)
        *width = mlt_properties_get_int(frame_properties, "rescale_width");
    if (mlt_properties_get_int(frame_properties, "rescale_height") > 0)
        *height = mlt_properties_get_int(frame_properties, "rescale_height");
}

// An image step without an image leaves the size asked for and the
// frame's size as they were, as for a refused file, and MLT makes its
// stand-in from them. Told the size and format of an image never made
// (no format at all before a first picture was rendered), MLT and its
// scalers would fill the image with bytes that no one wrote. So would a
// stand-in made in yuv422 at a picture's own size of an odd width, as a
// clip of a project asks for it; one in rgb or rgba comes out whole.
mlt_image_format stand_in_format(mlt_image_format asked)
{
    return asked == mlt_image_rgb || asked == mlt_image_rgba ? asked : mlt_image_rgba;
}

void take_first_picture(qwebp_producer self)
{
    mlt_producer producer = &self->parent;
    mlt_frame frame = mlt_frame_init(MLT_PRODUCER_SERVICE(producer));
    if (!frame)
        return;
    const int enable_caching = caching_enabled(self);
    mlt_properties_set_data(MLT_FRAME_PROPERTIES(frame), "producer_qwebp", self, 0, nullptr, nullptr);
    mlt_frame_set_position(frame, mlt_producer_position(producer));
    qwebp_next_picture(self, frame, enable_caching);
    if (enable_caching) {
        release_item(self->picture_item);
        self->picture = nullptr;
    }
    mlt_frame_close(frame);
}

// A still has no sequence to advance: its picture waits for the image
// step, and frames that never ask for an image (the audio levels take
// thousands) cost nothing.
void advance_picture(qwebp_producer self, mlt_frame frame)
{
    if (self->still) {
        set_frame_size(self, frame);
        return;
    }
    self->picture_item = mlt_service_cache_get(service_of(self), pictureKey);
    self->picture = static_cast<QwebpPicture *>(item_data(self->picture_item, nullptr));
    qwebp_next_picture(self, frame, 1);
    release_item(self->picture_item);
    self->picture = nullptr;
}

} // namespace

void qwebp_next_picture(qwebp_producer self, mlt_frame frame, int enable_caching)
{
    // A reload reads the file again, which may have changed since.
    if (take_force_reload(self))
        forget_still(self);
    if (self->still)
        show_still(self, enable_caching);
    else
        follow_sequence(self, frame, enable_caching);
    set_frame_size(self, frame);
}

void qwebp_render_image(qwebp_producer self, mlt_frame frame, mlt_image_format format, int width, int height,
                        int enable_caching)
{
    qwebp_next_picture(self, frame, enable_caching);
    // Nothing asked for: the picture's own size.
    if ((width <= 0 || height <= 0) && self->picture) {
        const QSize size = picture_size(*self->picture);
        width = size.width();
        height = size.height();
    }
    if (!enable_caching || width != self->image_width || height != self->image_height)
        self->image_data = nullptr;

    const bool rendered_already =
        self->image_data && (is_unconverted_request(format) || format == self->image_format);
    const QImage *pixels = self->picture && !rendered_already ? pixels_of(self, self->picture) : nullptr;
    if (pixels) {
        const bool smooth = smooth_scaling(frame);
        if (enable_caching)
            cache_picture_in_full_format(self->picture->image);
        render_scaled(self, *pixels, width, height, smooth);
        const bool wants_conversion = !is_unconverted_request(format) && format != self->image_format;
        if (enable_caching && self->image_data && wants_conversion)
            convert_on_frame(self, frame, format);
        if (enable_caching)
            cache_image(self);
    }

    set_frame_size(self, frame);
}

int qwebp_get_image(mlt_frame frame, uint8_t **buffer, mlt_image_format *format, int *width, int *height,
                    int /*writable*/)
{
    mlt_properties frame_properties = MLT_FRAME_PROPERTIES(frame);
    auto self =
        static_cast<qwebp_producer>(mlt_properties_get_data(frame_properties, "producer_qwebp", nullptr));
    if (!self || self->refused)
        return 1;
    int asked_width = *width;
    int asked_height = *height;
    take_rescale_size(frame, &asked_width, &asked_height);
    const int stated_width = mlt_properties_get_int(frame_properties, "width");
    const int stated_height = mlt_properties_get_int(frame_properties, "height");

    mlt_service_lock(service_of(self));
    const int enable_caching = caching_enabled(self);
    if (enable_caching)
        take_cached_entries(self);
    qwebp_render_image(self, frame, *format, asked_width, asked_height, enable_caching);

    int error = 1;
    if (self->image_data) {
        const int size = image_size(self);
        if (enable_caching) {
            error = deliver_copies(self, frame, buffer, size) ? 0 : 1;
        } else {
            hand_over(self, frame, buffer, size);
            error = 0;
        }
    }
    if (error) {
        set_frame_size(frame, stated_width, stated_height);
        *format = stand_in_format(*format);
    } else {
        *width = mlt_properties_get_int(frame_properties, "width");
        *height = mlt_properties_get_int(frame_properties, "height");
        *format = self->image_format;
    }
    if (enable_caching)
        release_cached_entries(self);
    mlt_service_unlock(service_of(self));
    return error;
}

int qwebp_get_frame(mlt_producer producer, mlt_frame_ptr frame, int /*index*/)
{
    auto self = static_cast<qwebp_producer>(producer->child);
    *frame = mlt_frame_init(MLT_PRODUCER_SERVICE(producer));
    if (*frame) {
        mlt_properties frame_properties = MLT_FRAME_PROPERTIES(*frame);
        mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer);
        mlt_properties_set_data(frame_properties, "producer_qwebp", self, 0, nullptr, nullptr);
        mlt_frame_set_position(*frame, mlt_producer_position(producer));
        if (caching_enabled(self) && !self->refused)
            advance_picture(self, *frame);
        const int progressive = mlt_properties_get_int(properties, "progressive");
        const double forced = mlt_properties_get_double(properties, "force_aspect_ratio");
        const double aspect = forced > 0 ? forced : mlt_properties_get_double(properties, "aspect_ratio");
        mlt_properties_set_int(frame_properties, "progressive", progressive);
        mlt_properties_set_double(frame_properties, "aspect_ratio", aspect);
        mlt_frame_push_get_image(*frame, qwebp_get_image);
    }
    mlt_producer_prepare_next(producer);
    return 0;
}

void qwebp_close(mlt_producer producer)
{
    auto self = static_cast<qwebp_producer>(producer->child);
    producer->close = nullptr;
    mlt_service_cache_purge(MLT_PRODUCER_SERVICE(producer));
    mlt_producer_close(producer);
    if (self->file)
        self->file->close();
    delete self->source;
    delete self->file;
    delete self->still;
    free(self);
}

mlt_producer producer_qwebp_init(mlt_profile profile, mlt_service_type, const char *, char *arg)
{
    auto self = static_cast<qwebp_producer>(calloc(1, sizeof(struct qwebp_producer_s)));
    if (!self)
        return nullptr;
    mlt_producer producer = &self->parent;
    if (mlt_producer_init(producer, self) != 0) {
        free(self);
        return nullptr;
    }
    producer->get_frame = qwebp_get_frame;
    producer->close = reinterpret_cast<mlt_destructor>(qwebp_close);
    producer->close_object = producer;

    mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer);
    mlt_properties_set(properties, "resource", arg);
    mlt_properties_set_int(properties, "fps", whole_fps(profile));
    mlt_properties_set_double(properties, "aspect_ratio", 1.0);
    mlt_properties_set_int(properties, "progressive", 1);
    mlt_properties_set_int(properties, "seekable", 1);

    self->file = new QFile(QString::fromUtf8(arg ? arg : ""));
    self->source = new QwebpSource;
    if (!self->file->open(QIODevice::ReadOnly)) {
        qwebp_close(producer);
        return nullptr;
    }
    self->source->content = WebpContent::of(*self->file);
    const WebpContent &content = *self->source->content;
    if (content.verdict() == WebpContent::Verdict::NotWebp) {
        qwebp_close(producer);
        return nullptr;
    }
    if (content.verdict() != WebpContent::Verdict::Decodable) {
        report_unusable(self, content);
        refuse_file(self);
        return producer;
    }
    self->picture_duration = 0;
    self->shown_until = 0;
    self->decoded = 0;
    self->next_picture = 0;
    self->pictures_total = content.pictureCount();
    take_first_picture(self);
    return producer;
}
