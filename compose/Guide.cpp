#include "compose/Guide.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

// The image's pixels as OpenCV sees them, shared, not copied.
cv::Mat Wrap(QImage& image, int type)
{
    return cv::Mat(image.height(), image.width(), type, image.bits(), std::size_t(image.bytesPerLine()));
}

using Quad = std::array<cv::Point2f, 4>; // top left, top right, bottom right, bottom left

// The corners in that order. A photo turned by no more than about 15° has
// its top left corner nearest the picture's top left, and so on.
Quad Ordered(const std::vector<cv::Point>& corners)
{
    Quad q;
    const auto by = [&](auto key, bool largest) {
        const auto it = std::minmax_element(corners.begin(), corners.end(),
                                            [&](const cv::Point& a, const cv::Point& b) { return key(a) < key(b); });
        return cv::Point2f(largest ? *it.second : *it.first);
    };
    q[0] = by([](const cv::Point& p) { return p.x + p.y; }, false);
    q[2] = by([](const cv::Point& p) { return p.x + p.y; }, true);
    q[1] = by([](const cv::Point& p) { return p.x - p.y; }, true);
    q[3] = by([](const cv::Point& p) { return p.y - p.x; }, true);
    return q;
}

double Length(cv::Point2f a, cv::Point2f b)
{
    return std::hypot(double(a.x - b.x), double(a.y - b.y));
}

// How clearly the shape stands apart: the difference of the mean grey in a
// band inside it and in a band around it, a little off its edge on either
// side, 0 to 255. A frame printed on the envelope has the same paper on
// both sides of its line; the envelope's edge has the table outside.
double Contrast(const cv::Mat& grey, const std::vector<cv::Point>& shape)
{
    cv::Mat inside = cv::Mat::zeros(grey.size(), CV_8U);
    cv::fillConvexPoly(inside, shape, cv::Scalar(255));
    const int band = std::max(3, std::min(grey.cols, grey.rows) / 40);
    const auto square = [](int r) { return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1)); };
    cv::Mat core, inner, near, around;
    cv::erode(inside, inner, square(band));
    cv::erode(inside, core, square(2 * band));
    core = inner - core;
    cv::dilate(inside, near, square(band));
    cv::dilate(inside, around, square(2 * band));
    around -= near;
    if (cv::countNonZero(core) == 0 || cv::countNonZero(around) == 0) return 0;
    return std::abs(cv::mean(grey, core)[0] - cv::mean(grey, around)[0]);
}

// The envelope's outline in grey (a picture no more than about 800 pixels
// across), for a paper of aspect (width / height); nothing when no shape
// qualifies.
std::optional<Quad> FindOutline(const cv::Mat& grey, double aspect)
{
    cv::Mat blurred;
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    const double area = double(grey.cols) * grey.rows;

    // Outlines from edges, and from the picture split into light and dark
    // (the whole of it, and by its neighbourhoods for uneven light).
    std::vector<std::vector<cv::Point>> contours;
    const auto add = [&](const cv::Mat& binary, int mode) {
        std::vector<std::vector<cv::Point>> found;
        cv::findContours(binary, found, mode, cv::CHAIN_APPROX_SIMPLE);
        contours.insert(contours.end(), found.begin(), found.end());
    };
    cv::Mat edges;
    std::vector<uchar> values(blurred.begin<uchar>(), blurred.end<uchar>());
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    const double median = values[values.size() / 2];
    cv::Canny(blurred, edges, std::max(10.0, 0.66 * median), std::max(30.0, std::min(255.0, 1.33 * median)));
    cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), 2);
    add(edges, cv::RETR_LIST);
    cv::Mat split;
    cv::threshold(blurred, split, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    add(split, cv::RETR_EXTERNAL);
    cv::Mat inverse = 255 - split;
    add(inverse, cv::RETR_EXTERNAL);
    const int block = (std::min(grey.cols, grey.rows) / 4) | 1;
    cv::adaptiveThreshold(blurred, split, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, std::max(3, block), -5);
    cv::morphologyEx(split, split, cv::MORPH_OPEN, cv::Mat(), cv::Point(-1, -1), 2);
    add(split, cv::RETR_EXTERNAL);

    std::optional<Quad> best;
    double bestArea = 0;
    for (const std::vector<cv::Point>& contour : contours) {
        const double a = cv::contourArea(contour);
        // Too small to be the envelope, or the picture's own frame.
        if (a < 0.08 * area || a > 0.97 * area || a <= bestArea) continue;
        std::vector<cv::Point> hull, corners;
        cv::convexHull(contour, hull);
        const double perimeter = cv::arcLength(hull, true);
        for (const double tolerance : {0.02, 0.03, 0.045}) {
            cv::approxPolyDP(hull, corners, tolerance * perimeter, true);
            if (corners.size() <= 4) break;
        }
        if (corners.size() != 4 || !cv::isContourConvex(corners)) continue;
        // The hull must be nearly all of the quadrilateral: a blob is no
        // envelope.
        if (a < 0.85 * cv::contourArea(corners)) continue;
        const Quad q = Ordered(corners);
        const double width = (Length(q[0], q[1]) + Length(q[3], q[2])) / 2;
        const double height = (Length(q[0], q[3]) + Length(q[1], q[2])) / 2;
        if (width <= 0 || height <= 0) continue;
        // The proportions as photographed at an angle stay within a quarter
        // of the paper's; the other way round is another envelope.
        if (std::abs(std::log(width / height / aspect)) > std::log(1.3)) continue;
        if (Contrast(blurred, corners) < 30) continue;
        best = q;
        bestArea = a;
    }
    return best;
}

} // namespace

StraightGuide StraightenGuide(const QImage& photo, QSizeF paper, int longest, bool asIs)
{
    StraightGuide guide;
    if (photo.isNull() || paper.isEmpty()) return guide;
    const double aspect = paper.width() / paper.height();
    const QSize size = aspect >= 1 ? QSize(longest, std::max(1, int(std::lround(longest / aspect))))
                                   : QSize(std::max(1, int(std::lround(longest * aspect))), longest);
    QImage colour = photo.convertToFormat(QImage::Format_RGB888);
    std::optional<Quad> outline;
    if (!asIs) {
        // The outline is looked for at about 800 pixels: enough for its
        // corners to within a pixel of the result, and quick.
        const double scale = std::min(1.0, 800.0 / std::max(colour.width(), colour.height()));
        cv::Mat grey, small;
        cv::cvtColor(Wrap(colour, CV_8UC3), grey, cv::COLOR_RGB2GRAY);
        cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
        outline = FindOutline(small, aspect);
        if (outline)
            for (cv::Point2f& corner : *outline) corner = (corner + cv::Point2f(0.5f, 0.5f)) / float(scale) - cv::Point2f(0.5f, 0.5f);
    }
    if (outline) {
        const std::array<cv::Point2f, 4> paperCorners{cv::Point2f(0, 0), cv::Point2f(float(size.width()), 0),
                                                      cv::Point2f(float(size.width()), float(size.height())),
                                                      cv::Point2f(0, float(size.height()))};
        // Corners are pixel corners: the photo's pixel centres sit half a
        // pixel in.
        std::array<cv::Point2f, 4> from = *outline;
        for (cv::Point2f& p : from) p += cv::Point2f(0.5f, 0.5f);
        const cv::Mat warp = cv::getPerspectiveTransform(from.data(), paperCorners.data());
        // Pixel centres to pixel centres, as the warp maps them.
        const cv::Mat toCentre = (cv::Mat_<double>(3, 3) << 1, 0, -0.5, 0, 1, -0.5, 0, 0, 1);
        const cv::Mat fromCentre = (cv::Mat_<double>(3, 3) << 1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
        const cv::Mat shifted = toCentre * warp * fromCentre;
        QImage straight(size, QImage::Format_RGB888);
        cv::Mat out = Wrap(straight, CV_8UC3);
        cv::warpPerspective(Wrap(colour, CV_8UC3), out, shifted, out.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        guide.image = straight.convertToFormat(QImage::Format_RGB32);
        guide.fit = GuideFit::Straightened;
        return guide;
    }
    const double own = double(photo.width()) / photo.height();
    guide.fit = asIs || std::abs(std::log(own / aspect)) < std::log(1.03) ? GuideFit::AsScanned : GuideFit::AsTaken;
    guide.image = photo.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    return guide;
}

QImage GuidePhoto(const BackgroundPicture& photo, int longest)
{
    const QSize own = photo.Size();
    const QSize device = own.width() > longest || own.height() > longest
                             ? own.scaled(QSize(longest, longest), Qt::KeepAspectRatio)
                             : own;
    return photo.ImageFor(device.expandedTo(QSize(1, 1)), false);
}

GuideCache::Guide GuideCache::For(const std::shared_ptr<const BackgroundPicture>& photo, QSizeF paper, bool asIs)
{
    if (!photo || photo->IsNull()) return {};
    // Proportions, not sizes: the same paper at another preview size.
    const auto same = [&](const Entry& e) {
        return e.photo == photo && e.asIs == asIs &&
               std::abs(e.paper.width() * paper.height() - e.paper.height() * paper.width()) <
                   1e-9 * e.paper.width() * paper.height();
    };
    if (const auto it = std::find_if(entries_.begin(), entries_.end(), same); it != entries_.end()) {
        Entry entry = *it;
        entries_.erase(it);
        entries_.push_back(entry);
        return entry.guide;
    }
    const StraightGuide straight = StraightenGuide(GuidePhoto(*photo), paper, 1600, asIs);
    Guide guide{std::make_shared<const BackgroundPicture>(straight.image), straight.fit};
    constexpr std::size_t kKept = 4;
    if (entries_.size() == kKept) entries_.erase(entries_.begin());
    entries_.push_back(Entry{photo, paper, asIs, guide});
    return guide;
}

void GuideCache::Clear()
{
    entries_.clear();
}
