#include "local/image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPdfDocument>
#include <algorithm>
#include <cmath>

namespace local {

namespace {

const QImage& nullBitmap() {
  static const QImage null;
  return null;
}

// The size w x h takes when scaled into target (scaleImage:).
Size scaled(Size own, Size target) {
  double longer = std::max(own.width, own.height);
  if (longer <= 0) return own;
  double factor = std::min(target.width, target.height) / longer;
  return {own.width * factor, own.height * factor};
}

QSize pixels(Size size) {
  return {std::max(1, static_cast<int>(std::lround(size.width))), std::max(1, static_cast<int>(std::lround(size.height)))};
}

std::optional<Image> pdfImage(const QByteArray& bytes, Size size) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QPdfDocument document;
  // A buffer holds the whole document: it loads before load returns.
  document.load(&buffer);
  if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) return std::nullopt;
  QSizeF points = document.pagePointSize(0);
  Size own{points.width(), points.height()};
  if (own.width <= 0 || own.height <= 0) return std::nullopt;
  Size shown = size.width > 0 && size.height > 0 ? scaled(own, size) : own;
  QImage bitmap = document.render(0, pixels(shown));
  if (bitmap.isNull()) return std::nullopt;
  Image image(bitmap);
  image.setSize(shown);
  return image;
}

}  // namespace

Image::Image() = default;
Image::Image(const QImage& bitmap, std::string name)
    : bitmap_(std::make_shared<const QImage>(bitmap)),
      size_{static_cast<double>(bitmap.width()), static_cast<double>(bitmap.height())},
      name_(std::move(name)) {}
Image::~Image() = default;
Image::Image(const Image&) = default;
Image& Image::operator=(const Image&) = default;
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;

std::optional<Image> Image::imageWithData(std::string_view data, Size size) {
  if (data.empty()) return std::nullopt;
  QByteArray bytes(data.data(), static_cast<qsizetype>(data.size()));
  if (data.starts_with("%PDF-")) return pdfImage(bytes, size);
  QImage bitmap;
  if (!bitmap.loadFromData(bytes) || bitmap.isNull()) return std::nullopt;
  return Image(bitmap);
}

const QImage& Image::bitmap() const { return bitmap_ ? *bitmap_ : nullBitmap(); }

void Image::scaleImage(Size target) { size_ = scaled(size_, target); }

QImage Image::drawn(const QPalette& palette) const {
  const QImage& source = bitmap();
  if (source.isNull() || size_.width <= 0 || size_.height <= 0) return {};
  QImage out = source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                   .scaled(pixels(size_), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (template_) {
    // The shape keeps its alpha; every pixel takes the text colour.
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), palette.color(QPalette::Text));
  }
  return out;
}

QImage Image::drawnOutlined(const QPalette& palette, int side) const {
  QImage drawn = this->drawn(palette);
  if (drawn.isNull() || side <= 0) return drawn;
  const int outline = template_ ? 1 : 0;
  const int inner = std::max(1, side - 2 * outline);
  if (drawn.width() > inner || drawn.height() > inner)
    drawn = drawn.scaled(inner, inner, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  const QPointF at((side - drawn.width()) / 2.0, (side - drawn.height()) / 2.0);
  if (outline > 0) {
    // The shape in the opposite lightness, once at each neighbouring
    // pixel, under the shape itself.
    const QColor text = palette.color(QPalette::Text);
    QImage halo = drawn;
    QPainter tint(&halo);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(halo.rect(), text.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black));
    tint.end();
    for (int dx = -outline; dx <= outline; ++dx)
      for (int dy = -outline; dy <= outline; ++dy)
        if (dx != 0 || dy != 0) painter.drawImage(at + QPointF(dx, dy), halo);
  }
  painter.drawImage(at, drawn);
  return out;
}

}  // namespace local
