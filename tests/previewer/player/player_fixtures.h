#pragma once

#include "mediafixtures.h"
#include "mltproject.h"

#include <QDir>
#include <QFile>
#include <QString>

// Media that the player tests open: short clips made by ffmpeg and MLT XML
// documents written into a folder of the test.

// 100 frames at 25 frames per second.
inline QString shortClip() { return testPatternClip(320, 180, 25, 4); }

// A clip whose frame rate differs from the player's own profile.
inline QString clipAt30Fps() { return testPatternClip(320, 180, 30, 1); }

// Odd sizes need a codec that keeps them.
inline QString oddSizedClip()
{
    return makeMedia("odd-853x481.mkv", {"-f", "lavfi", "-i", "testsrc=size=853x481:rate=25:duration=1",
                                         "-c:v", "ffv1", "-pix_fmt", "yuv444p"});
}

inline QString taveroProperty(const QString &name, const QString &value)
{
    return QStringLiteral("<property name=\"%1\">%2</property>").arg(name, value);
}

// A document whose top service is a playlist rather than a tractor.
inline QString writePlaylistDocument(const QString &folder, const QString &name, const QString &clip,
                                     const QString &playlistProperties = QString())
{
    const QString xml = QStringLiteral(
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\">\n"
                            "  <producer id=\"clip0\" in=\"0\" out=\"49\">\n"
                            "    <property name=\"resource\">%1</property>\n"
                            "  </producer>\n"
                            "  <playlist id=\"playlist0\">\n"
                            "    %2\n"
                            "    <entry producer=\"clip0\" in=\"0\" out=\"49\"/>\n"
                            "  </playlist>\n"
                            "</mlt>\n")
                            .arg(clip.toHtmlEscaped(), playlistProperties);
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(xml.toUtf8());
    return path;
}
