#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <framework/mlt.h>

// The loads of one URL, by the service that was asked to load it: the
// loader, or "abnormal" for the loader without its normalising filters.
class LoadRecorder
{
public:
    explicit LoadRecorder(const QString &url)
        : url(url.toUtf8())
    {
        mlt_events_listen(mlt_factory_event_object(), this, "producer-create-request", record);
    }
    // The factory's event object owns the listener; only it may free it.
    ~LoadRecorder() { mlt_events_disconnect(mlt_factory_event_object(), this); }

    QStringList loads;

private:
    static void record(mlt_properties, void *self, mlt_event_data data)
    {
        auto *recorder = static_cast<LoadRecorder *>(self);
        const auto *request = static_cast<mlt_factory_event_data *>(mlt_event_data_to_object(data));
        const auto *input = static_cast<const char *>(request->input);
        if (!input || recorder->url != input || !request->name)
            return;
        if (qstrcmp(request->name, "abnormal") == 0 || qstrcmp(request->name, "loader") == 0)
            recorder->loads << QString::fromLatin1(request->name);
    }

    QByteArray url;
};
