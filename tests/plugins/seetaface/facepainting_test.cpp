#include "seetaface/facepainting.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint8_t guardByte = 0xA5;
constexpr int guardSize = 64;

// An RGB frame, rows packed, with guard bytes after its last row.
struct Frame
{
    Frame(int w, int h) : width(w), height(h), bytes(size_t(w) * h * 3 + guardSize, guardByte) {}

    uint8_t *pixels() { return bytes.data(); }
    uint8_t *at(int x, int y) { return bytes.data() + (size_t(y) * width + x) * 3; }
    QRgb rgb(int x, int y)
    {
        const uint8_t *p = at(x, y);
        return qRgb(p[0], p[1], p[2]);
    }
    std::vector<QRgb> row(int y)
    {
        std::vector<QRgb> pixels;
        for (int x = 0; x < width; ++x)
            pixels.push_back(rgb(x, y));
        return pixels;
    }
    void fill(int r, int g, int b)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set(x, y, r, g, b);
    }
    void set(int x, int y, int r, int g, int b)
    {
        uint8_t *p = at(x, y);
        p[0] = uint8_t(r);
        p[1] = uint8_t(g);
        p[2] = uint8_t(b);
    }
    // A pattern that changes in both directions and in every channel.
    void fillPattern()
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set(x, y, (x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y * 7 + 90) % 256);
    }
    std::vector<uint8_t> image() const { return {bytes.begin(), bytes.end() - guardSize}; }
    bool guardsIntact() const
    {
        return std::all_of(bytes.end() - guardSize, bytes.end(), [](uint8_t b) { return b == guardByte; });
    }

    int width;
    int height;
    std::vector<uint8_t> bytes;
};

// Each pixel the same value in all three channels, so that a line reads
// as one number a pixel.
std::vector<int> greyLine(Frame &frame, int x0, int y0, int dx, int dy, int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(frame.at(x0 + i * dx, y0 + i * dy)[0]);
    return values;
}

// One line through the four passes: along it forwards and then backwards,
// and across it twice, where the lines are one pixel long and stay as they
// are.
struct LineCase
{
    const char *name;
    std::vector<int> values;
    std::vector<int> afterBlur;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class BlurLine : public testing::TestWithParam<LineCase>
{
};

TEST_P(BlurLine, RowAndColumnGiveTheSameValues)
{
    const LineCase &c = GetParam();
    const int n = int(c.values.size());

    Frame row(n, 1);
    Frame column(1, n);
    for (int i = 0; i < n; ++i) {
        row.set(i, 0, c.values[i], c.values[i], c.values[i]);
        column.set(0, i, c.values[i], c.values[i], c.values[i]);
    }
    blur_rect(row.pixels(), n, 1, 0, 0, 0, 0);
    blur_rect(column.pixels(), 1, n, 0, 0, 0, 0);

    EXPECT_EQ(greyLine(row, 0, 0, 1, 0, n), c.afterBlur);
    EXPECT_EQ(greyLine(column, 0, 0, 0, 1, n), c.afterBlur);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, BlurLine,
    testing::Values(
        // Forwards 0, 15, 30, 44 (accumulator 0, 255, 494, 718); then
        // backwards from 44 (accumulator 704, 690, 662, 621).
        LineCase{"RisingEdge", {0, 255, 255, 255}, {38, 41, 43, 44}},
        // Forwards 100, 93, 87, 82 (accumulator 1600, 1500, 1407, 1320);
        // then backwards from 82 (accumulator 1312, 1317, 1327, 1344).
        LineCase{"FallingEdge", {100, 0, 0, 0}, {84, 82, 82, 82}},
        LineCase{"Uniform", {77, 77, 77, 77, 77}, {77, 77, 77, 77, 77}},
        LineCase{"SinglePixel", {200}, {200}}),
    [](const testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

TEST(BlurRect, UniformRectangleStays)
{
    for (const QColor &colour : {QColor(0, 0, 0), QColor(255, 255, 255), QColor(12, 200, 99)}) {
        Frame frame(9, 7);
        frame.fill(colour.red(), colour.green(), colour.blue());
        const std::vector<uint8_t> before = frame.image();
        blur_rect(frame.pixels(), 9, 7, 1, 2, 1, 1);
        EXPECT_EQ(frame.image(), before) << colour.name().toStdString();
    }
}

// Rows and columns are smoothed in both directions, so a bright patch in a
// dark rectangle lights it above, below and on both sides.
TEST(BlurRect, BrightPatchSpreadsInEveryDirection)
{
    Frame frame(17, 17);
    frame.fill(0, 0, 0);
    for (int y = 7; y < 10; ++y)
        for (int x = 7; x < 10; ++x)
            frame.set(x, y, 255, 255, 255);

    blur_rect(frame.pixels(), 17, 17, 0, 0, 0, 0);

    for (const QPoint &outside : {QPoint(8, 2), QPoint(8, 14), QPoint(2, 8), QPoint(14, 8)})
        EXPECT_GT(frame.at(outside.x(), outside.y())[0], 0) << outside.x() << ", " << outside.y();
    EXPECT_LT(frame.at(8, 8)[0], 255);
}

// Rows of W * 3 bytes for any W: on a frame whose rows are all alike the
// blurred rows stay alike, and nothing outside the rectangle changes.
TEST(BlurRect, OddWidthsKeepRowsInPlace)
{
    for (int width : {5, 7, 13}) {
        Frame frame(width, 6);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < width; ++x)
                frame.set(x, y, x * 40, 255 - x * 30, (x % 2) * 200);
        Frame before = frame;
        blur_rect(frame.pixels(), width, 6, 1, 1, 1, 2);

        for (int y = 1; y < 4; ++y)
            EXPECT_EQ(frame.row(y), frame.row(1)) << width << ": row " << y;
        EXPECT_NE(frame.rgb(2, 1), before.rgb(2, 1)) << width;
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < width; ++x) {
                if (x < 1 || x >= width - 1 || y < 1 || y >= 4) {
                    EXPECT_EQ(frame.rgb(x, y), before.rgb(x, y)) << width << ": " << x << ", " << y;
                }
            }
        }
        EXPECT_TRUE(frame.guardsIntact());
    }
}

// A rectangle given by its margins, and the rectangle it must act as: the
// same one on a frame that has room beyond it, or the part of it that lies
// in the frame.
struct EdgeCase
{
    const char *name;
    int left, rightMargin, top, bottomMargin;
    QRect expected;  // in frame pixels; empty when nothing may change
};

void PrintTo(const EdgeCase &c, std::ostream *os)
{
    *os << c.name;
}

class BlurEdges : public testing::TestWithParam<EdgeCase>
{
};

// The 11 x 8 frame is blurred as the top-left corner of a frame with room
// to its right and below: the two must agree pixel for pixel, and nothing
// beyond the frame's last row is touched.
TEST_P(BlurEdges, ActsOnThePartInTheFrame)
{
    const EdgeCase &c = GetParam();
    constexpr int width = 11, height = 8;
    Frame frame(width, height);
    frame.fillPattern();
    Frame roomy(width + 5, height + 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy_n(frame.at(x, y), 3, roomy.at(x, y));

    blur_rect(frame.pixels(), width, height, c.left, c.rightMargin, c.top, c.bottomMargin);
    if (!c.expected.isEmpty())
        blur_rect(roomy.pixels(), roomy.width, roomy.height, c.expected.left(),
                  roomy.width - c.expected.right() - 1, c.expected.top(), roomy.height - c.expected.bottom() - 1);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(frame.rgb(x, y), roomy.rgb(x, y)) << x << ", " << y;
    EXPECT_TRUE(frame.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, BlurEdges,
    testing::Values(EdgeCase{"Inside", 2, 3, 1, 2, QRect(2, 1, 6, 5)},
                    EdgeCase{"RightAndBottomEdges", 4, 0, 3, 0, QRect(4, 3, 7, 5)},
                    EdgeCase{"WholeFrame", 0, 0, 0, 0, QRect(0, 0, 11, 8)},
                    EdgeCase{"ReachingOutOnEverySide", -3, -4, -2, -5, QRect(0, 0, 11, 8)},
                    EdgeCase{"Empty", 5, 6, 2, 2, QRect()},
                    EdgeCase{"WhollyOutside", 12, -6, 1, 1, QRect()}),
    [](const testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.name); });

class OverlayLogo : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString saveLogo(const QString &name, int width, int height, QColor colour)
    {
        QImage logo(width, height, QImage::Format_ARGB32);
        logo.fill(colour);
        const QString path = folder.filePath(name);
        EXPECT_TRUE(logo.save(path, "PNG"));
        return path;
    }

    QTemporaryDir folder;
};

TEST_F(OverlayLogo, WideLogoFillsTheWidthAndTheTopHalfOfASquare)
{
    const QByteArray logo = saveLogo("wide.png", 60, 30, Qt::red).toUtf8();
    Frame frame(40, 36);
    frame.fill(40, 80, 120);
    Frame before = frame;

    // A 20 x 20 square at column 6, row 8.
    overlay_logo(frame.pixels(), logo.constData(), 40, 36, 6, 14, 8, 8);

    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inLogo = x >= 6 && x < 26 && y >= 8 && y < 18;
            EXPECT_EQ(frame.rgb(x, y), inLogo ? qRgb(255, 0, 0) : before.rgb(x, y)) << x << ", " << y;
        }
    EXPECT_TRUE(frame.guardsIntact());
}

TEST_F(OverlayLogo, AlphaBlendsOverTheFrame)
{
    const QByteArray logo = saveLogo("half.png", 10, 10, QColor(255, 255, 255, 128)).toUtf8();
    Frame frame(10, 10);
    frame.fill(0, 0, 0);

    overlay_logo(frame.pixels(), logo.constData(), 10, 10, 0, 0, 0, 0);

    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(frame.at(5, 5)[c], 128, 2);
}

TEST_F(OverlayLogo, ReadsAUtf8Path)
{
    const QByteArray logo = saveLogo(QString::fromUtf8("l\xc3\xb6go \xe2\x98\xba.png"), 8, 8, Qt::blue).toUtf8();
    Frame frame(8, 8);
    frame.fill(0, 0, 0);

    overlay_logo(frame.pixels(), logo.constData(), 8, 8, 0, 0, 0, 0);

    EXPECT_EQ(frame.rgb(4, 4), qRgb(0, 0, 255));
}

TEST_F(OverlayLogo, WithoutAReadablePictureNothingChanges)
{
    QFile garbage(folder.filePath("garbage.png"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a picture at all");
    garbage.close();
    const QByteArray garbagePath = QFile::encodeName(garbage.fileName());
    const QByteArray missingPath = QFile::encodeName(folder.filePath("missing.png"));
    const QByteArray folderPath = QFile::encodeName(folder.path());

    for (const char *path : {static_cast<const char *>(nullptr), "", missingPath.constData(),
                             garbagePath.constData(), folderPath.constData()}) {
        Frame frame(12, 12);
        frame.fillPattern();
        const std::vector<uint8_t> before = frame.image();
        overlay_logo(frame.pixels(), path, 12, 12, 2, 2, 2, 2);
        EXPECT_EQ(frame.image(), before) << (path ? path : "(none)");
    }
}

} // namespace
