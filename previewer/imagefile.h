#pragma once

#include <QImage>
#include <QString>

// Saves the image as a PNG file at the path through a temporary file in the
// same folder, renamed into place only once every byte is on disk: a save
// that fails, on a full disk say, leaves no file and keeps the one that was
// there. Makes the folder when it is missing. On failure, reason (when
// given) tells why.
bool savePngFile(const QImage &image, const QString &path, QString *reason = nullptr);
