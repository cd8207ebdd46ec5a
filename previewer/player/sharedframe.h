#pragma once

#include <QExplicitlySharedDataPointer>
#include <QMetaType>
#include <mlt++/MltFrame.h>

class SharedFrameData;

// One MLT frame shared between copies, for handing frames across signals
// without copying the image.
class SharedFrame
{
public:
    SharedFrame();
    SharedFrame(const SharedFrame &other);
    SharedFrame &operator=(const SharedFrame &other);
    ~SharedFrame();

private:
    QExplicitlySharedDataPointer<SharedFrameData> d;
};

Q_DECLARE_METATYPE(SharedFrame)
