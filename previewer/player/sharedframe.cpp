/*
 * Shares one MLT frame and its mutex among every copy of a SharedFrame through a reference-counted
 * data object.
 */
#include "sharedframe.h"

#include <QMutex>
#include <QSharedData>

class SharedFrameData : public QSharedData
{
public:
    Mlt::Frame frame;
    QMutex mutex;  // guards frame for readers on other threads
};

SharedFrame::SharedFrame()
    : d(new SharedFrameData)
{
}

// Defaulted copying shares the one SharedFrameData and never duplicates the frame.
SharedFrame::SharedFrame(const SharedFrame &other) = default;
SharedFrame &SharedFrame::operator=(const SharedFrame &other) = default;
SharedFrame::~SharedFrame() = default;
