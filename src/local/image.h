// The framework's image: a bitmap with the size it is drawn at (in points,
// one point a pixel), a template flag and a name. A template image is a
// shape: wherever it is shown it is drawn in the palette's text colour.
//
//   auto image = local::Image::imageWithData(bytes, {16, 16});   // PNG or PDF
//   if (image) action->setIcon(QIcon(QPixmap::fromImage(image->drawn(palette))));
//
// Images are values (the bitmap is shared between copies); any thread may
// make and read them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QImage;
class QPalette;

namespace local {

// A size in points; zero in either dimension means "its own size" where a
// size is requested.
struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

class Image {
 public:
  // No picture: a null bitmap of size 0 x 0.
  Image();
  // The bitmap at its own size.
  explicit Image(const QImage& bitmap, std::string name = {});
  ~Image();
  Image(const Image&);
  Image& operator=(const Image&);
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;

  // initWithData:  PNG (and the other bitmap formats Qt reads) or PDF, whose
  // first page is drawn at size (its proportions kept, as scaleImage: makes
  // them) when both sides are above zero, else at its own size. None for
  // bytes that are no picture.
  static std::optional<Image> imageWithData(std::string_view data, Size size = {});

  const QImage& bitmap() const;
  Size size() const { return size_; }
  void setSize(Size size) { size_ = size; }
  bool isTemplate() const { return template_; }
  void setTemplate(bool isTemplate) { template_ = isTemplate; }
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // scaleImage:  with the image's size w x h and the target W x H, the size
  // becomes (w, h) x min(W, H) / max(w, h): the longer side equals the
  // target's shorter one. An image of size 0 x 0 keeps it.
  void scaleImage(Size target);

  // The picture as shown at its size: the bitmap resampled, a template's
  // shape filled with the palette's text colour (QPalette::Text).
  QImage drawn(const QPalette& palette) const;
  // The picture in a square of side pixels, legible on a background of any
  // colour: a template's shape as drawn, shrunk to leave a pixel on every
  // side, over an outline of one pixel in the opposite lightness (white
  // around a dark text colour, black around a light one); another picture
  // scaled into the square as it is. For pictures another program draws
  // in colours of its own: a status item on a panel, its menu's entries.
  QImage drawnOutlined(const QPalette& palette, int side) const;

 private:
  std::shared_ptr<const QImage> bitmap_;
  Size size_;
  bool template_ = false;
  std::string name_;
};

// KIVOLEncodingImageProvider: how menus and rows get their pictures. The
// provider calls completion later, once, on the main thread, with the
// image at path (relative to the daemon's base URL) of the given size, or
// none.
class KIVOLEncodingImageProvider {
 public:
  virtual ~KIVOLEncodingImageProvider() = default;
  virtual void imageWithRelativePath(const std::string& relativePath, Size size,
                                     std::function<void(std::optional<Image>)> completion) = 0;
};

}  // namespace local
