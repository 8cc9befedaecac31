// Picture files for image stamps: formats other than PNG and JPEG arrive as lossless PNG with the
// same pixels; PNG and JPEG bytes pass unchanged; unreadable files give a sentence.
#include "pdf_editor/editing/image_import.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "pdf_document/images/png_image.h"

namespace chalkor {
namespace {

TEST(ImageImport, OtherFormatsBecomeLosslessPng) {
    QTemporaryDir dir;
    QImage source(5, 3, QImage::Format_RGB888);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) source.setPixel(x, y, qRgb(x * 50, y * 100, 7 + x * y));
    const QString bmp = dir.filePath("board.bmp");
    ASSERT_TRUE(source.save(bmp, "BMP"));
    const PdfImportedImage imported = pdfImportImageFile(bmp);
    ASSERT_TRUE(PngImage::isPng(imported.bytes));
    const PngImage png = PngImage::decode(imported.bytes);
    ASSERT_EQ(png.width, 5);
    ASSERT_EQ(png.components, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const size_t at = size_t(y * 5 + x) * 3;
            EXPECT_EQ(qRgb(png.pixels[at], png.pixels[at + 1], png.pixels[at + 2]),
                      source.pixel(x, y))
                << x << "," << y;
        }

    // A JPEG is the same bytes afterwards.
    const QString jpg = dir.filePath("photo.jpg");
    ASSERT_TRUE(source.save(jpg, "JPEG"));
    QFile file(jpg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    const PdfImportedImage photo = pdfImportImageFile(jpg);
    EXPECT_EQ(photo.image.data.toVector(), std::vector<uint8_t>(original.begin(), original.end()));

    const QString text = dir.filePath("notes.txt");
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    EXPECT_THROW(pdfImportImageFile(text), std::invalid_argument);
    EXPECT_THROW(pdfImportImageFile(dir.filePath("missing.png")), std::invalid_argument);
}

}  // namespace
}  // namespace chalkor
