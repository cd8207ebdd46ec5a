#pragma once

// Files that tests put where the face filter looks for its model.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <random>

// The model the build puts beside every program, tests among them.
inline QString builtFaceModelPath()
{
    const QFileInfo self(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    return self.absolutePath() + "/opts/fd_2_00.dat";
}

enum class ModelFile {
    RealModel,   // a copy of the built model
    BlindModel,  // a cascade that parses but never finds anything
    Empty,
    Truncated,   // the first half of the built model
    RandomBytes,
    NotACascade, // XML that OpenCV reads, with no cascade in it
    Folder,
};

// A cascade of one stage that no window can pass: its only weak classifier
// gives 0 whatever it sees, below the stage's threshold of 1.
constexpr const char *blindCascade =
    "<?xml version=\"1.0\"?>\n<opencv_storage><cascade>"
    "<stageType>BOOST</stageType><featureType>HAAR</featureType><height>24</height><width>24</width>"
    "<stageParams><maxWeakCount>1</maxWeakCount></stageParams>"
    "<featureParams><maxCatCount>0</maxCatCount></featureParams><stageNum>1</stageNum>"
    "<stages><_><maxWeakCount>1</maxWeakCount><stageThreshold>1.</stageThreshold>"
    "<weakClassifiers><_><internalNodes>0 -1 0 0.</internalNodes><leafValues>0. 0.</leafValues></_>"
    "</weakClassifiers></_></stages>"
    "<features><_><rects><_>0 0 24 24 -1.</_><_>0 0 12 24 2.</_></rects></_></features>"
    "</cascade></opencv_storage>\n";

inline QByteArray modelFileBytes(ModelFile kind)
{
    QFile built(builtFaceModelPath());
    switch (kind) {
    case ModelFile::RealModel:
        return built.open(QIODevice::ReadOnly) ? built.readAll() : QByteArray();
    case ModelFile::Truncated:
        return built.open(QIODevice::ReadOnly) ? built.read(built.size() / 2) : QByteArray();
    case ModelFile::BlindModel:
        return blindCascade;
    case ModelFile::RandomBytes: {
        std::mt19937 generator(7);
        QByteArray bytes(4096, '\0');
        for (char &byte : bytes)
            byte = char(generator());
        return bytes;
    }
    case ModelFile::NotACascade:
        return "<?xml version=\"1.0\"?>\n<opencv_storage><width>24</width></opencv_storage>\n";
    case ModelFile::Empty:
    case ModelFile::Folder:
        break;
    }
    return {};
}

// Puts the file at the path, making the folders on the way; false when it
// could not.
inline bool putModelFile(const QString &path, ModelFile kind)
{
    QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    if (kind == ModelFile::Folder)
        return QDir().mkpath(path);
    const QByteArray bytes = modelFileBytes(kind);
    if (bytes.isEmpty() && kind != ModelFile::Empty)
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
