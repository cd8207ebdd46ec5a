#pragma once

#include <QString>

// MLT XML projects written by the tests: one clip in a playlist in a
// tractor, as the editor writes them, on a track of its own above another
// clip where one is given.
struct ProjectSpec
{
    QString clip;                  // resource of the clip
    int length = 100;              // frames of the clip in the project
    QString profileElement;        // a whole <profile .../> element, or empty
    QString clipProperties;        // extra <property> elements of the clip
    QString clipFilters;           // <filter> elements attached to the clip
    QString tractorProperties;     // extra <property> elements of the tractor
    // Left out by the tests that list the fields above.
    QString backgroundProperties{};  // <property> elements of a clip on a track beneath, or empty
    QString transition{};            // service of a transition from that track to the clip's, or empty
};

QString projectXml(const ProjectSpec &spec);

// The <property> elements of a clip of MLT's colour producer, for the
// track beneath.
QString colourClipProperties(const QString &colour);

// Writes the project into the folder under the name; returns its path.
QString writeProject(const QString &folder, const QString &name, const ProjectSpec &spec);

// A <profile> element with the given size and frame rate and a description.
QString profileElement(int width, int height, int fpsNum, int fpsDen,
                       const QString &description = QStringLiteral("test profile"));
