/*
 * Builds MLT XML text from a ProjectSpec by filling placeholders in one template. The clip
 * producer always sits in a playlist on the tractor's top track. A background producer and
 * playlist are added beneath it only when background properties are given. A transition between
 * the two tracks is added only when both it and a background are given. Property and filter fields
 * are inserted as raw XML, while paths, colours and service names are escaped.
 */
#include "mltproject.h"

#include <QDir>
#include <QFile>

namespace {

// The clip's track above one that holds the background for as long.
QString backgroundTrack(const ProjectSpec &spec, const QString &out)
{
    // With no background, the track, the playlist and (through transitionElement) the transition
    // are all left out.
    if (spec.backgroundProperties.isEmpty())
        return QString();
    // The background lasts exactly as long as the clip, using the same out point.
    return QStringLiteral("  <producer id=\"background0\" in=\"0\" out=\"%1\">%2</producer>\n"
                          "  <playlist id=\"background\">\n"
                          "    <entry producer=\"background0\" in=\"0\" out=\"%1\"/>\n"
                          "  </playlist>\n")
        .arg(out, spec.backgroundProperties);
}

QString transitionElement(const ProjectSpec &spec)
{
    // A transition needs a track beneath it, so a transition without a background is dropped.
    if (spec.backgroundProperties.isEmpty() || spec.transition.isEmpty())
        return QString();
    // The background track comes first in the tractor, so it is track 0 and the clip's is track 1.
    return QStringLiteral("    <transition><property name=\"mlt_service\">%1</property>"
                          "<property name=\"a_track\">0</property><property name=\"b_track\">1</property>"
                          "</transition>\n")
        .arg(spec.transition.toHtmlEscaped());
}

} // namespace

QString projectXml(const ProjectSpec &spec)
{
    // MLT out points are inclusive, so a length of 100 frames ends at frame 99.
    const QString out = QString::number(spec.length - 1);
    const QString background = backgroundTrack(spec, out);
    // The multi-argument arg fills %1 to %9 in number order, whatever their place in the text. So
    // the background text goes to %7 and the tractor properties to %6.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\">\n"
               "  %1\n"
               "  <producer id=\"clip0\" in=\"0\" out=\"%2\">\n"
               "    <property name=\"resource\">%3</property>\n"
               "    %4\n"
               "    %5\n"
               "  </producer>\n"
               "%7"
               "  <playlist id=\"playlist0\">\n"
               "    <entry producer=\"clip0\" in=\"0\" out=\"%2\"/>\n"
               "  </playlist>\n"
               "  <tractor id=\"tractor0\" in=\"0\" out=\"%2\">\n"
               "    %6\n"
               "%8"
               "    <track producer=\"playlist0\"/>\n"
               "%9"
               "  </tractor>\n"
               "</mlt>\n")
        .arg(spec.profileElement, out, spec.clip.toHtmlEscaped(), spec.clipProperties, spec.clipFilters,
             spec.tractorProperties, background,
             background.isEmpty() ? QString() : QStringLiteral("    <track producer=\"background\"/>\n"),
             transitionElement(spec));
}

QString colourClipProperties(const QString &colour)
{
    return QStringLiteral("<property name=\"mlt_service\">colour</property>"
                          "<property name=\"resource\">%1</property>")
        .arg(colour.toHtmlEscaped());
}

QString writeProject(const QString &folder, const QString &name, const ProjectSpec &spec)
{
    // The path is returned even when the file could not be written, so a failed write shows up
    // only when the project is read.
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(projectXml(spec).toUtf8());
    return path;
}

QString profileElement(int width, int height, int fpsNum, int fpsDen, const QString &description)
{
    // The pixels are square, so the display aspect is simply width:height, for example 1920:1080.
    return QStringLiteral("<profile description=\"%1\" width=\"%2\" height=\"%3\" progressive=\"1\" "
                          "sample_aspect_num=\"1\" sample_aspect_den=\"1\" display_aspect_num=\"%2\" "
                          "display_aspect_den=\"%3\" frame_rate_num=\"%4\" frame_rate_den=\"%5\" "
                          "colorspace=\"709\"/>")
        .arg(description.toHtmlEscaped())
        .arg(width)
        .arg(height)
        .arg(fpsNum)
        .arg(fpsDen);
}
