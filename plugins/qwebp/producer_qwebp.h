#pragma once

#include <cstdint>
#include <framework/mlt.h>

class QFile;
struct QwebpPicture;
struct QwebpSource;

// The producer "qwebp": one still or animated WebP file played as a clip
// that repeats without end. Each picture is shown for its delay at the
// producer's whole-number frame rate ("fps"); after the last one the file
// is read again from its start. Pictures go out scaled to the requested
// size, in rgba when they have an alpha channel and in rgb otherwise.
// Above 1 frame per second, decoded pictures and rendered images are kept
// in MLT's service cache. A picture is decoded when an image of it is first
// asked for: frames that ask for none (the audio levels take thousands)
// decode nothing. A file that holds one picture is decoded once for every
// producer of it and kept while they live. A file is checked before
// anything is decoded, once each time it changes: one that states a size
// whose pictures would take more memory than Qt's image reader allows by
// default is never decoded, and its producer shows no picture, as it does
// for a WebP file that cannot be decoded.
struct qwebp_producer_s
{
    struct mlt_producer_s parent;
    QFile *file;
    QwebpSource *source;            // the file as last read, and the reader of its pictures
    int32_t decoded;                // pictures the sequence took over all rewinds, unreadable ones too
    uint8_t *image_data;            // picture scaled and converted, pool memory
    uint8_t *alpha_data;            // alpha plane left by a conversion, pool memory
    int32_t image_width;
    int32_t image_height;
    int32_t picture_duration;       // frames the picture taken last is shown for
    int32_t shown_until;            // last position that belongs to the current picture
    int32_t pictures_total;         // pictures the sequence may take before the next rewind
    int32_t alpha_size;             // 0 means image_width * image_height
    mlt_cache_item image_item;
    mlt_cache_item alpha_item;
    mlt_cache_item picture_item;
    QwebpPicture *picture;          // the current picture, decoded when first rendered
    mlt_image_format image_format;
    QwebpPicture *still;            // the picture of a file that holds one, kept while the producer lives
    int32_t next_picture;           // index in the file of the picture that the sequence takes next
    int32_t refused;                // the file was refused when the producer was made; it shows nothing
};
typedef struct qwebp_producer_s *qwebp_producer;

// Gives no producer when the file cannot be opened or is not WebP. A WebP
// file that is refused or cannot be decoded gets a producer that shows no
// picture: without one, MLT's loader and XML reader would hand the file to
// other readers that decode it whole.
mlt_producer producer_qwebp_init(mlt_profile profile, mlt_service_type type, const char *id, char *arg);

int qwebp_get_frame(mlt_producer producer, mlt_frame_ptr frame, int index);

int qwebp_get_image(mlt_frame frame, uint8_t **buffer, mlt_image_format *format, int *width, int *height,
                    int writable);

// Moves on to the next picture when the frame lies past the current one,
// starting the file again after its last picture, as the file is then:
// read and checked again if it has changed. A still stays as it is until
// "force_reload" asks for the file to be looked at again.
void qwebp_next_picture(qwebp_producer self, mlt_frame frame, int enable_caching);

void qwebp_render_image(qwebp_producer self, mlt_frame frame, mlt_image_format format, int width, int height,
                        int enable_caching);

void qwebp_close(mlt_producer producer);
