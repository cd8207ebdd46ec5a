#include "imagefile.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <cerrno>
#include <unistd.h>

namespace {

bool fail(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return false;
}

// Why the image did not reach the disk whole; empty when it did.
QString writePng(const QImage &image, QSaveFile &file)
{
    // The writer QImage::save uses, so the bytes stay those of a direct save.
    QImageWriter writer(&file, "PNG");
    if (!writer.write(image)) {
        // The writer only knows that it failed; the file knows why.
        return file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
    }
    // Commit ignores a failure to write out what is still buffered, or to
    // sync it, and would put a short or empty file in place.
    if (!file.flush())
        return file.errorString();
    if (::fdatasync(file.handle()) != 0)
        return qt_error_string(errno);
    return QString();
}

} // namespace

bool savePngFile(const QImage &image, const QString &path, QString *reason)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(reason, QStringLiteral("cannot make the folder \"%1\"").arg(folder));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(reason, file.errorString());
    const QString writeFailure = writePng(image, file);
    if (!writeFailure.isEmpty()) {
        file.cancelWriting();
        return fail(reason, writeFailure);
    }
    if (!file.commit())
        return fail(reason, file.errorString());
    return true;
}
