/*
 * Renders pages for printing through a round trip of encoding and decoding commands, lays every
 * pixel over white, encodes each page as a baseline JPEG, and wraps the JPEGs in a new image-only
 * PDF. pdfRasterizePagesForPrinting walks the page range, calling pdfRenderPageForPrint then
 * pdfEncodeJpeg, and keeps only the JPEG bytes plus the pixel and point sizes. pdfBuildImagePdf
 * then writes one image XObject and one page per entry. libjpeg errors return to pdfEncodeJpeg
 * through setjmp and longjmp and become exceptions there.
 */
#include "pdf_editor/printing/print_raster.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <stdexcept>
#include <vector>

#include "pdf_cos/document.h"
#include "pdf_cos/document_builder.h"
#include "pdf_cos/object.h"
#include "pdf_document/annotations/content_writer.h"
#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_editor/canvas/page_recording.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_graphics/command_codec.h"

namespace chalkor {

QImage pdfRenderPageForPrint(PdfDocument& document, const PdfPage& page, double dpi,
                             const PdfCancellationToken* cancel) {
    // Pixels per point; at the default 200 dpi each point becomes about 2.78 pixels.
    const double scale = dpi / 72.0;
    PdfPageFrame geometry = PdfPageFrame::of(page);
    // Throws before any work when the image would be too large.
    pdfPageImageSize(geometry, scale);
    PdfPageRecording recording = pdfRecordPage(document, page, /*annotations=*/true, cancel);
    // The commands cross as bytes and back, as they do from a render worker, so that the print
    // shows what the viewer and `render` show, placeholders and all.
    PdfCommandEncodeOptions options;
    options.compactStateScopes = true;
    options.document = document.cos().get();
    options.imagePlaceholders = true;
    auto encoded = serializeCommands(recording.commands, options);
    if (!encoded) throw std::runtime_error("page commands could not be encoded");
    // Rendering uses the decoded copy rather than recording.commands.
    PdfCommandList commands = deserializeCommands(Bytes::adopt(std::move(*encoded)));
    std::vector<PdfImageRequestPtr> requests;
    collectImageRequests(commands, requests, /*distinctCells=*/true);
    PdfCanvasImageOptions imageOptions;
    // Images are decoded for the print scale, the same pixel ratio the page is drawn at.
    imageOptions.maxImagePixelRatio = scale;
    imageOptions.imageDecodeHeadroom = 1.0;
    PdfCanvasImages images = decodeCanvasImages(document.cos().get(), requests, imageOptions);
    // Cancellation is checked again after image decoding, the costly step, and before drawing.
    if (cancel) cancel->throwIfCancelled();
    QImage image = pdfRenderPageImage(geometry, commands, images, scale);
    if (image.isNull()) throw std::runtime_error("failed to read page pixels for JPEG encoding");
    // Whatever is not opaque is laid over white: a printer has no transparency, and black
    // behind a transparent pixel would waste toner.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            const int a = qAlpha(p);
            if (a == 255) continue;
            // Integer blend of the colour with white by alpha: black at alpha 128 becomes (0 +
            // 127*255)/255 = 127.
            auto over = [a](int c) { return (c * a + (255 - a) * 255) / 255; };
            row[x] = qRgba(over(qRed(p)), over(qGreen(p)), over(qBlue(p)), 255);
        }
    }
    return image;
}

namespace {

// The libjpeg manager must be the first member: info->err points at it, and onJpegError casts that
// pointer back to the whole struct to reach the jump buffer and message.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's error_exit must not return, so the message is formatted into the struct and control
// jumps back to the setjmp in pdfEncodeJpeg.
void onJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

}  // namespace

Bytes pdfEncodeJpeg(const QImage& source, int quality, bool gray) {
    if (source.isNull()) throw std::invalid_argument("image: an empty image cannot be encoded");
    // RGB888 packs three bytes per pixel, so in colour mode a scanline goes to libjpeg as it is,
    // and in gray mode the same three bytes are read.
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Declared before setjmp so that no object with a destructor is created after it.
    std::vector<uint8_t> grayRow;
    // No C++ object with a destructor may be created between setjmp and the last libjpeg call.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw std::runtime_error(std::string("JPEG encoding failed: ") + error.message);
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = gray ? 1 : 3;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    // TRUE keeps the quantization tables within baseline limits.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (gray) grayRow.resize(size_t(image.width()));
    while (info.next_scanline < info.image_height) {
        const uchar* line = image.constScanLine(int(info.next_scanline));
        JSAMPROW row;
        if (gray) {
            for (int x = 0; x < image.width(); ++x)
                grayRow[size_t(x)] = uint8_t(qGray(line[3 * x], line[3 * x + 1], line[3 * x + 2]));
            row = grayRow.data();
        } else {
            // libjpeg takes non-const rows but only reads input scanlines.
            row = const_cast<JSAMPROW>(line);
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The output is copied out of libjpeg's buffer so that the buffer can be freed.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return Bytes::adopt(std::move(out));
}

std::vector<PdfPrintPage> pdfRasterizePagesForPrinting(PdfDocument& document,
                                                       const PdfPrintRasterRequest& request) {
    const int count = int(document.pages().size());
    // The range is clamped to the document: with 5 pages, first 3 and last 10 give pages 3 and 4.
    // If first exceeds last, nothing is rendered and the result is empty, which pdfBuildImagePdf
    // rejects.
    const int first = std::max(0, request.first);
    const int last = request.last < 0 ? count - 1 : std::min(request.last, count - 1);
    // Written as !(dpi > 0) so that NaN is rejected as well.
    if (!(request.dpi > 0) || request.dpi > 2400)
        throw std::invalid_argument("dpi: a print resolution is between 1 and 2400");
    std::vector<PdfPrintPage> pages;
    for (int index = first; index <= last; ++index) {
        if (request.cancel) request.cancel->throwIfCancelled();
        const PdfPage& page = *document.pages().at(size_t(index));
        PdfPrintPage out;
        {
            QImage image = pdfRenderPageForPrint(document, page, request.dpi, request.cancel);
            out.width = image.width();
            out.height = image.height();
            out.jpeg = pdfEncodeJpeg(image, request.quality);
        }  // the page's pixels go before the next page is drawn
        PdfPageFrame frame = PdfPageFrame::of(page);
        out.widthPoints = frame.width();
        out.heightPoints = frame.height();
        pages.push_back(std::move(out));
        // Counts run from 1 within the range: with first 2, page 2 reports (1, last - 1).
        if (request.progress) request.progress(index - first + 1, last - first + 1);
    }
    return pages;
}

Bytes pdfBuildImagePdf(const std::vector<PdfPrintPage>& pages) {
    if (pages.empty()) throw std::invalid_argument("images: provide at least one image");
    CosDocumentBuilder builder;
    // The page tree is added before its pages so that each page can name it as /Parent; it is
    // filled in after the loop.
    auto tree = CosDictionary::make();
    auto treeRef = builder.add(tree);
    std::vector<CosPtr> kids;
    for (const PdfPrintPage& p : pages) {
        auto imageDict = CosDictionary::make();
        imageDict->set("Type", cosName("XObject"));
        imageDict->set("Subtype", cosName("Image"));
        imageDict->set("Width", cosInt(p.width));
        imageDict->set("Height", cosInt(p.height));
        // DeviceRGB matches the three-component JPEGs that pdfRasterizePagesForPrinting writes.
        imageDict->set("ColorSpace", cosName("DeviceRGB"));
        imageDict->set("BitsPerComponent", cosInt(8));
        imageDict->set("Filter", cosName("DCTDecode"));
        auto imageRef = builder.add(CosStream::make(imageDict, p.jpeg));
        // The page keeps its original size in points; the image covers it whole.
        // Rounded once, so that the matrix and the media box agree to the last digit.
        auto points = [](double v) { return std::round(v * 1000) / 1000; };
        // Without a point size, the size is derived from the pixels at kPrintDpi: 1700 pixels give
        // 1700*72/200 = 612 points.
        const double w = points(p.widthPoints > 0 ? p.widthPoints : p.width * 72.0 / kPrintDpi);
        const double h = points(p.heightPoints > 0 ? p.heightPoints : p.height * 72.0 / kPrintDpi);
        ContentWriter content;
        // An image XObject fills the unit square, so scaling by w and h stretches it over the
        // whole media box.
        content.save().concatMatrix(w, 0, 0, h, 0, 0).drawXObject("Im0").restore();
        auto contentsRef =
            builder.add(CosStream::make(CosDictionary::make(), Bytes::copyOf(content.text())));
        auto xobjects = CosDictionary::make();
        xobjects->set("Im0", imageRef);
        auto resources = CosDictionary::make();
        resources->set("XObject", xobjects);
        auto page = CosDictionary::make();
        page->set("Type", cosName("Page"));
        page->set("Parent", treeRef);
        page->set("MediaBox", CosArray::make({cosInt(0), cosInt(0), cosReal(w), cosReal(h)}));
        page->set("Resources", resources);
        page->set("Contents", contentsRef);
        kids.push_back(builder.add(page));
    }
    tree->set("Type", cosName("Pages"));
    tree->set("Kids", CosArray::make(std::move(kids)));
    tree->set("Count", cosInt(int64_t(pages.size())));
    auto catalog = CosDictionary::make();
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", treeRef);
    auto info = CosDictionary::make();
    info->set("Producer", CosString::fromText("Chalkor"));
    // The catalog becomes the file's root and the info dictionary its metadata.
    return builder.build(builder.add(catalog), builder.add(info));
}

Bytes rasterizePdfForPrinting(PdfDocument& document, const PdfPrintRasterRequest& request) {
    return pdfBuildImagePdf(pdfRasterizePagesForPrinting(document, request));
}

}  // namespace chalkor
