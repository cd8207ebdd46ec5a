#include "producer_qwebp.h"

#include "reportonce.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *const pictureKey = "qwebp.qimage";
const char *const imageKey = "qwebp.image";
const char *const alphaKey = "qwebp.alpha";

// Qt 6's image reader refuses, by default, a picture that would take more
// than 256 MB once decoded; Qt 5's reader has no such limit, so the same
// rule is applied here before anything is decoded. The WebP handler decodes
// stills and animation canvases into 32-bit pixels.
constexpr qint64 decodedBytesLimit = 256LL * 1024 * 1024;
constexpr qint64 decodedBytesPerPixel = 4;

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
    delete static_cast<QImage *>(picture);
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
    auto *copy = static_cast<uint8_t *>(mlt_pool_alloc(size));
    if (copy)
        std::memcpy(copy, data, size_t(size));
    return copy;
}

// The reader sticks to the WebP handler, so that a file of another format
// yields no picture.
QImageReader *make_reader(QFile *file)
{
    auto *handler = new QImageReader(file, QByteArrayLiteral("webp"));
    handler->setAutoDetectImageFormat(false);
    return handler;
}

// The size comes from the file's header: a still's picture, or the canvas
// that every picture of an animation is decoded into.
bool exceeds_decoded_limit(const QSize &size)
{
    return size.isValid() && qint64(size.width()) * size.height() * decodedBytesPerPixel > decodedBytesLimit;
}

// A file whose pictures would be too large gives no handler, as a file that
// cannot be opened: its pictures are never decoded.
QImageReader *make_handler(QFile *file)
{
    QImageReader *handler = make_reader(file);
    if (exceeds_decoded_limit(handler->size())) {
        delete handler;
        return nullptr;
    }
    return handler;
}

void report_refused(const char *path, const QSize &size)
{
    reportOnce("qwebp: \"" + std::string(path ? path : "") + "\" not decoded: its pictures of "
               + std::to_string(size.width()) + " x " + std::to_string(size.height()) + " pixels would take more than "
               + std::to_string(decodedBytesLimit / (1024 * 1024)) + " MB once decoded\n");
}

// The file is never read again. Its size is not published either: MLT's
// scalers would then ask for the picture at that size and build a stand-in
// of as many pixels.
void refuse_file(qwebp_producer self)
{
    self->refused = 1;
    delete self->handler;
    self->handler = nullptr;
    self->file->close();
}

// An unreadable file counts as holding no picture.
int picture_count(QImageReader *handler)
{
    return handler ? std::max(handler->imageCount(), 0) : 0;
}

void rewind(qwebp_producer self)
{
    delete self->handler;
    if (self->file->isOpen())
        self->file->seek(0);
    self->handler = make_handler(self->file);
    self->picture_duration = 0;
    self->pictures_total += picture_count(self->handler);
}

// Frames that a picture of the given delay is shown for, truncated.
int duration_in_frames(int fps, int delay_ms)
{
    const double frames = double(fps) * (double(std::max(delay_ms, 0)) / 1000.0);
    return int(std::clamp(frames, 0.0, double(INT_MAX)));
}

// A new picture makes the image rendered from the previous one stale,
// even where the size asked for is the picture's own.
void drop_cached_image(qwebp_producer self)
{
    mlt_service_cache_put(service_of(self), imageKey, nullptr, 0, nullptr);
    mlt_service_cache_put(service_of(self), alphaKey, nullptr, 0, nullptr);
}

void store_picture(qwebp_producer self, QImage *picture, int enable_caching)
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

void keep_picture(qwebp_producer self, QImage *picture, int enable_caching)
{
    store_picture(self, picture, enable_caching);
    if (enable_caching)
        drop_cached_image(self);
}

// The copy shares the still's pixels; the cache may drop it, the still stays.
void show_still(qwebp_producer self, int enable_caching)
{
    if (!self->picture)
        store_picture(self, new QImage(*self->still), enable_caching);
}

void forget_still(qwebp_producer self)
{
    delete self->still;
    self->still = nullptr;
}

void record_picture_size(qwebp_producer self)
{
    mlt_properties properties = properties_of(self);
    self->image_width = self->picture->width();
    self->image_height = self->picture->height();
    mlt_events_block(properties, nullptr);
    mlt_properties_set_int(properties, "meta.media.width", self->image_width);
    mlt_properties_set_int(properties, "meta.media.height", self->image_height);
    mlt_events_unblock(properties, nullptr);
}

void decode_picture(qwebp_producer self, int enable_caching)
{
    self->image_data = nullptr;
    auto *picture = new QImage;
    if (self->handler)
        self->handler->read(picture);
    const int delay = self->handler ? self->handler->nextImageDelay() : 0;
    const int fps = mlt_properties_get_int(properties_of(self), "fps");
    self->picture_duration = duration_in_frames(fps, delay);
    self->shown_until = int(std::min<int64_t>(int64_t(self->shown_until) + self->picture_duration, INT_MAX));
    self->decoded += 1;
    if (picture->isNull()) {
        delete picture;
        self->picture = nullptr;
        return;
    }
    keep_picture(self, picture, enable_caching);
    record_picture_size(self);
    if (picture_count(self->handler) == 1)
        self->still = new QImage(*picture);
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
        decode_picture(self, enable_caching);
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

void set_frame_size(qwebp_producer self, mlt_frame frame)
{
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "width", self->image_width);
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "height", self->image_height);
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
void cache_picture_in_full_format(qwebp_producer self)
{
    const QImage::Format format = full_format(self->picture->hasAlphaChannel());
    if (self->picture->format() == format)
        return;
    auto *converted = new QImage(self->picture->convertToFormat(format));
    release_item(self->picture_item);
    mlt_service_cache_put(service_of(self), pictureKey, converted, 0, delete_picture);
    self->picture_item = mlt_service_cache_get(service_of(self), pictureKey);
    self->picture = converted;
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
    auto *image = static_cast<uint8_t *>(mlt_pool_alloc(size));
    if (!image)
        return nullptr;
    const size_t row = size_t(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(image + row * size_t(y), rgb.constScanLine(y), row);
    return image;
}

void render_scaled(qwebp_producer self, int width, int height, bool smooth)
{
    const bool alpha = self->picture->hasAlphaChannel();
    const QImage scaled = self->picture
                              ->scaled(width, height, Qt::IgnoreAspectRatio,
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

// The frame converts the image with its own conversion function; the
// result and the alpha plane the conversion leaves are kept.
void convert_on_frame(qwebp_producer self, mlt_frame frame, mlt_image_format format)
{
    mlt_properties frame_properties = MLT_FRAME_PROPERTIES(frame);
    const int size = image_size(self);
    mlt_frame_replace_image(frame, self->image_data, self->image_format, self->image_width,
                            self->image_height);
    mlt_frame_set_image(frame, self->image_data, size, mlt_pool_release);
    self->image_data = nullptr;  // the frame owns it now

    uint8_t *converted = nullptr;
    int width = self->image_width;
    int height = self->image_height;
    if (mlt_frame_get_image(frame, &converted, &format, &width, &height, 0) != 0 || !converted)
        return;
    self->image_width = width;
    self->image_height = height;
    self->image_format = format;
    self->image_data = pool_copy(converted, mlt_image_format_size(format, width, height, nullptr));

    int alpha_size = 0;
    const void *alpha = mlt_properties_get_data(frame_properties, "alpha", &alpha_size);
    if (!alpha)
        return;
    self->alpha_size = alpha_size > 0 ? alpha_size : width * height;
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
    self->picture = static_cast<QImage *>(item_data(self->picture_item, nullptr));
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

void decode_first_picture(qwebp_producer self)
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
    self->picture = static_cast<QImage *>(item_data(self->picture_item, nullptr));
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
        width = self->picture->width();
        height = self->picture->height();
    }
    if (!enable_caching || width != self->image_width || height != self->image_height)
        self->image_data = nullptr;

    const bool rendered_already =
        self->image_data && (is_unconverted_request(format) || format == self->image_format);
    if (self->picture && !rendered_already) {
        const bool smooth = smooth_scaling(frame);
        if (enable_caching)
            cache_picture_in_full_format(self);
        render_scaled(self, width, height, smooth);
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
    if (mlt_properties_get_int(frame_properties, "rescale_width") > 0)
        *width = mlt_properties_get_int(frame_properties, "rescale_width");
    if (mlt_properties_get_int(frame_properties, "rescale_height") > 0)
        *height = mlt_properties_get_int(frame_properties, "rescale_height");

    mlt_service_lock(service_of(self));
    const int enable_caching = caching_enabled(self);
    if (enable_caching)
        take_cached_entries(self);
    qwebp_render_image(self, frame, *format, *width, *height, enable_caching);

    *width = mlt_properties_get_int(frame_properties, "width");
    *height = mlt_properties_get_int(frame_properties, "height");
    *format = self->image_format;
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
    delete self->handler;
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
    if (self->file->open(QIODevice::ReadOnly)) {
        self->handler = make_reader(self->file);
        const QSize size = self->handler->size();
        if (exceeds_decoded_limit(size)) {
            report_refused(arg, size);
            refuse_file(self);
            return producer;
        }
        self->picture_duration = 0;
        self->shown_until = 0;
        self->decoded = 0;
        self->pictures_total = picture_count(self->handler);
    }
    decode_first_picture(self);
    if (self->image_width == 0) {
        qwebp_close(producer);
        return nullptr;
    }
    return producer;
}
