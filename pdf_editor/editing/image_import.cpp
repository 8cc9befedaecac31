/*
 * Reads a picture within the byte limit and passes PNG or JPEG bytes through unchanged. Any other
 * format Qt can read is decoded, checked against the pixel limit, normalised and re-encoded as
 * PNG. The embeddable image is then decoded from the final bytes, and those bytes are returned
 * with it.
 */
#include "pdf_editor/editing/image_import.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <stdexcept>

#include "pdf_document/images/png_image.h"
#include "pdf_document/limits.h"

namespace chalkor {

PdfImportedImage pdfImportImageFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::invalid_argument("The picture " + path.toStdString() + " cannot be read.");
    // The size is checked before `readAll`, so an oversized file is never loaded into memory.
    if (file.size() > qint64(limits::kMaxEmbeddedImageFileBytes))
        throw std::invalid_argument("The picture is too large to place on a page.");
    const QByteArray data = file.readAll();
    std::vector<uint8_t> bytes(data.begin(), data.end());
    // A JPEG is recognised by its first two bytes alone; PNG detection is left to
    // `PngImage::isPng`.
    const bool jpeg = bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    if (!PngImage::isPng(bytes) && !jpeg) {
        QBuffer buffer;
        buffer.setData(data);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        // `reader.size()` reads only the header, so the pixel limit is checked before decoding.
        // When the size is unknown the check is skipped, and `read` decides.
        const QSize size = reader.size();
        // The product is taken in 64 bits: 50000 × 50000 = 2.5e9 would overflow an int.
        if (size.isValid() &&
            int64_t(size.width()) * size.height() > limits::kMaxEmbeddedImagePixels)
            throw std::invalid_argument("The picture has too many pixels to place on a page.");
        QImage image = reader.read();
        if (image.isNull())
            throw std::invalid_argument("The file is not a picture this program can read (" +
                                        reader.errorString().toStdString() + ").");
        // Grey, 16-bit and float formats keep what they are; the rest becomes 8-bit RGB(A).
        const bool grey = image.format() == QImage::Format_Grayscale8 ||
                          image.format() == QImage::Format_Grayscale16;
        // Depth 64 and above covers the 16-bit-per-channel and float formats, which are kept as
        // they are.
        if (!grey && image.depth() < 64)
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                                  : QImage::Format_RGB888);
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        if (!image.save(&out, "PNG"))
            throw std::invalid_argument("The picture could not be converted for the page.");
        bytes.assign(png.begin(), png.end());
    }
    return {PdfEmbeddableImage::decode(bytes), std::move(bytes)};
}

}  // namespace chalkor
