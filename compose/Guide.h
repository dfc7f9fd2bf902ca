#pragma once
// The bought envelope's own design as a guide under the names: a photo of
// the envelope, straightened onto the paper, shown in the preview and never
// printed.
//
// A phone photo of an envelope lying on a table is taken at an angle, turned
// a little, in uneven light. The envelope's outline is the largest convex
// four-cornered shape that stands clearly apart from what is around it and
// has the paper's proportions; the photo is warped by that perspective onto
// the paper, so that each mark of the design lands in the preview where it
// is on the envelope. (OpenCV's imgproc does the finding and the warping:
// edges, contours, polygons and perspective, each in one call, well proven
// on photos of documents.)

#include "compose/PictureFile.h"

#include <QImage>
#include <QSize>
#include <QSizeF>

#include <memory>
#include <mutex>
#include <vector>

enum class GuideFit {
    Straightened, // the envelope's outline was found and the photo warped onto the paper
    AsScanned,    // no outline, and the picture already has the paper's proportions: a scan
    AsTaken,      // no outline found: the photo is stretched over the paper as it is
};

struct StraightGuide {
    QImage image; // the paper's proportions, upright
    GuideFit fit = GuideFit::AsTaken;
};

// photo straightened onto a paper of paper's proportions and orientation
// (millimetres, or any unit). The result is at most longest pixels on its
// long side. asIs: take the photo as it is, without looking for an outline.
StraightGuide StraightenGuide(const QImage& photo, QSizeF paper, int longest = 1600, bool asIs = false);

// Straightened guides kept, as decoded pictures are: a picture is
// straightened once for each paper, and a slider step finds it again.
class GuideCache {
public:
    struct Guide {
        std::shared_ptr<const BackgroundPicture> picture;
        GuideFit fit = GuideFit::AsTaken;
    };
    // The guide from photo for paper (its size in any unit; only its
    // proportions count). Raises EInvalidGraphic when the photo cannot be
    // decoded.
    Guide For(const std::shared_ptr<const BackgroundPicture>& photo, QSizeF paper, bool asIs = false);
    void Clear();

private:
    struct Entry {
        std::shared_ptr<const BackgroundPicture> photo; // held, so that its address is not reused
        QSizeF paper;
        bool asIs = false;
        Guide guide;
    };
    std::vector<Entry> entries_; // the latest few, newest last
};

// The photo decoded for straightening: upright, no larger than longest
// pixels on its long side, its own proportions kept.
QImage GuidePhoto(const BackgroundPicture& photo, int longest = 2400);
