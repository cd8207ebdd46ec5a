#pragma once

#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QMutex>
#include <QString>

class Appender;
class LogDevice;

struct LoggerData
{
    QList<Appender *> globalAppenders;
    QMutex dataMutex;  // held for the whole routing of a record
    QMap<QString, bool> categoryFlags;
    QMultiMap<QString, Appender *> categoryAppenders;
    QString defaultCategory;
    LogDevice *device = nullptr;
};
