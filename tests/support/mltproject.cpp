#include "mltproject.h"

#include <QDir>
#include <QFile>

QString projectXml(const ProjectSpec &spec)
{
    const QString out = QString::number(spec.length - 1);
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\">\n"
               "  %1\n"
               "  <producer id=\"clip0\" in=\"0\" out=\"%2\">\n"
               "    <property name=\"resource\">%3</property>\n"
               "    %4\n"
               "    %5\n"
               "  </producer>\n"
               "  <playlist id=\"playlist0\">\n"
               "    <entry producer=\"clip0\" in=\"0\" out=\"%2\"/>\n"
               "  </playlist>\n"
               "  <tractor id=\"tractor0\" in=\"0\" out=\"%2\">\n"
               "    %6\n"
               "    <track producer=\"playlist0\"/>\n"
               "  </tractor>\n"
               "</mlt>\n")
        .arg(spec.profileElement, out, spec.clip.toHtmlEscaped(), spec.clipProperties,
             spec.clipFilters, spec.tractorProperties);
}

QString writeProject(const QString &folder, const QString &name, const ProjectSpec &spec)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(projectXml(spec).toUtf8());
    return path;
}

QString profileElement(int width, int height, int fpsNum, int fpsDen, const QString &description)
{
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
