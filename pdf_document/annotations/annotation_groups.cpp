/*
 * Finds annotation groups on a page by joining each groupable annotation whose /RT is /Group to
 * the annotation its /IRT names, using a union-find over page indexes. The result maps each index
 * to its group's member list and the leader's stored rotation. groupAnnotations and
 * ungroupAnnotations both rebuild that view from the page first. They then rewrite /IRT, /RT, /NM
 * and the rotation key on the member dictionaries, and report each one through annotationChanged
 * as a non-visual change. pdfAlignmentOffsets works apart from groups: it computes a move for each
 * rectangle from the union of all of them and leaves applying it to the caller.
 */
#include "pdf_document/annotations/annotation_groups.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "pdf_document/annotations/annotation_editing.h"

namespace chalkor {

namespace {

// Private key written on every member of a group to hold the group's rotation; ofPage reads it
// back only from the leader.
constexpr const char* kRotationKey = "TarnPdfGroupRotation";

// Checks only /RT; callers that need the reply's target resolve /IRT themselves.
bool isGroupReply(CosDocument& cos, const CosDictPtr& d) {
    return cosNameValue(cos.resolve(d->get("RT"))) == "Group";
}

// Disjoint sets over annotation indexes; each root is the smallest index of its set, because join
// always hangs the larger root under the smaller.
struct UnionFind {
    std::vector<int> parent;
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    // Path halving: each step points the node at its grandparent before moving there, which
    // shortens later searches without recursion.
    int find(int i) {
        while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        return i;
    }
    void join(int a, int b) {
        a = find(a), b = find(b);
        if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
    }
};

}  // namespace

// A Group reply stays groupable so it is read back as a member, while replies of any other type
// and any dictionary carrying /StateModel are kept out.
bool pdfCanGroupAnnotation(const PdfAnnotation& a) {
    if (!a.behavior().selectable) return false;
    auto& cos = *a.document()->cos();
    const auto& d = a.dictionary();
    if (d->get("StateModel")) return false;
    if (d->get("IRT") && !isGroupReply(cos, d)) return false;
    return true;
}

PdfAnnotationGroups PdfAnnotationGroups::ofPage(const std::vector<PdfAnnotation>& annotations) {
    PdfAnnotationGroups g;
    const size_t n = annotations.size();
    UnionFind sets(n);
    // Only groupable annotations are indexed, so a reply whose /IRT names a dictionary missing
    // from this list, or a non-groupable one, stays a group of one.
    std::unordered_map<const CosObject*, int> byDictionary;
    std::vector<bool> groupable(n);
    for (size_t i = 0; i < n; ++i) {
        groupable[i] = pdfCanGroupAnnotation(annotations[i]);
        if (groupable[i]) byDictionary.emplace(annotations[i].dictionary().get(), int(i));
    }
    for (size_t i = 0; i < n; ++i) {
        if (!groupable[i]) continue;
        auto& cos = *annotations[i].document()->cos();
        const auto& d = annotations[i].dictionary();
        if (!isGroupReply(cos, d)) continue;
        auto leader = cosCast<CosDictionary>(cos.resolve(d->get("IRT")));
        if (!leader) continue;
        auto found = byDictionary.find(leader.get());
        // A dictionary replying to itself is skipped.
        if (found != byDictionary.end() && found->second != int(i))
            sets.join(int(i), found->second);
    }
    std::unordered_map<int, std::vector<int>> members;
    // Indexes are visited in ascending order, so each member list comes out ascending;
    // non-groupable annotations each form a group of one.
    for (size_t i = 0; i < n; ++i) members[sets.find(int(i))].push_back(int(i));
    g.slots_.resize(n);
    g.rotations_.assign(n, 0);
    for (auto& [root, list] : members) {
        double rotation = 0;
        // A lone annotation gets rotation 0 even when it carries the key.
        if (list.size() > 1) {
            auto& cos = *annotations[size_t(list.front())].document()->cos();
            // The leader is the member that replies to no one.
            for (int m : list) {
                const auto& d = annotations[size_t(m)].dictionary();
                // The first member without /IRT supplies the rotation; if every member has /IRT,
                // as with two Group replies naming each other, the rotation stays 0.
                if (d->get("IRT")) continue;
                if (auto v = cosNumberValue(cos.resolve(d->get(kRotationKey)));
                    v && std::isfinite(*v))
                    rotation = *v;
                break;
            }
        }
        for (int m : list) {
            g.slots_[size_t(m)] = list;
            g.rotations_[size_t(m)] = rotation;
        }
    }
    return g;
}

// Throws rather than returning an empty list, since every valid index has at least itself as a
// member.
const std::vector<int>& PdfAnnotationGroups::slotsFor(int index) const {
    if (index < 0 || size_t(index) >= slots_.size())
        throw std::out_of_range("index: not an annotation of this page");
    return slots_[size_t(index)];
}

// Unlike slotsFor, an out-of-range index is not an error here and gives 0.
double PdfAnnotationGroups::rotationFor(int index) const {
    if (index < 0 || size_t(index) >= rotations_.size()) return 0;
    return rotations_[size_t(index)];
}

bool PdfAnnotationGrouping::groupAnnotations(int page, const std::vector<int>& annotations,
                                             bool preserveRotation) {
    // The given indexes refer to this freshly read list, so they must follow the page's current
    // /Annots order.
    const auto list = pdfPageAnnotations(editor_.document(), page);
    const auto groups = PdfAnnotationGroups::ofPage(list);
    std::set<int> targets;
    for (int i : annotations) {
        if (i < 0 || size_t(i) >= list.size() || !pdfCanGroupAnnotation(list[size_t(i)]))
            throw std::invalid_argument("group members must be markups on the same page");
        // Pulls in each chosen annotation's whole existing group, so grouping merges groups rather
        // than splitting one. Example: {2, 5}, where 5 belongs to {5, 6}, gives targets {2, 5, 6}.
        for (int m : groups.slotsFor(i)) targets.insert(m);
    }
    if (targets.size() < 2) return false;
    // Targets always include the whole group of their smallest index, so equal sizes mean the
    // targets are exactly that one group and nothing is written.
    if (groups.slotsFor(*targets.begin()).size() == targets.size()) return false;
    // The kept rotation is that of the group holding the smallest target index.
    const double rotation = preserveRotation ? groups.rotationFor(*targets.begin()) : 0;
    PdfAnnotationEditing editing(editor_);
    auto& cos = editor_.cos();
    std::vector<int> members(targets.begin(), targets.end());
    // The leader must be an object of its own for the others to point to; a direct dictionary
    // in /Annots can still be a member.
    auto leaderAt = std::find_if(members.begin(), members.end(), [&](int m) {
        return cos.referenceTo(list[size_t(m)].dictionary()).has_value();
    });
    if (leaderAt == members.end()) return false;
    // Moves the first member that has its own object to the front and keeps the rest ascending;
    // e.g. {1, 3, 4} with leader 3 becomes {3, 1, 4}.
    std::rotate(members.begin(), leaderAt, leaderAt + 1);
    const auto leaderRef = *cos.referenceTo(list[size_t(members.front())].dictionary());
    for (int m : members) {
        const CosDictPtr& d = list[size_t(m)].dictionary();
        d->set(kRotationKey, cosReal(rotation));
        if (!d->get("NM")) d->set("NM", CosString::fromText(pdfNewAnnotationName()));
        if (m == members.front()) {
            // ofPage takes the rotation from the member without /IRT, so the leader must lose any
            // old reply keys.
            d->remove("IRT");
            d->remove("RT");
        } else {
            // Replies point to the leader by indirect reference, which is why the leader needs an
            // object number.
            d->set("IRT", cosRef(leaderRef.number, leaderRef.generation));
            d->set("RT", cosName("Group"));
        }
        editing.annotationChanged(page, d, false);
    }
    return true;
}

bool PdfAnnotationGrouping::ungroupAnnotations(int page, const std::vector<int>& annotations) {
    const auto list = pdfPageAnnotations(editor_.document(), page);
    const auto groups = PdfAnnotationGroups::ofPage(list);
    std::set<int> targets;
    // Out-of-range indexes are ignored here, unlike groupAnnotations, which throws.
    for (int i : annotations)
        if (i >= 0 && size_t(i) < list.size())
            for (int m : groups.slotsFor(i)) targets.insert(m);
    PdfAnnotationEditing editing(editor_);
    auto& cos = editor_.cos();
    bool changed = false;
    for (int m : targets) {
        const CosDictPtr& d = list[size_t(m)].dictionary();
        // Tracks whether this member held anything to remove, so members with nothing to strip are
        // not reported as changed.
        bool touched = d->get(kRotationKey) != nullptr;
        d->remove(kRotationKey);
        // Replies of other types keep their /IRT and /RT, so ordinary comment threads survive
        // ungrouping.
        if (isGroupReply(cos, d)) {
            d->remove("IRT");
            d->remove("RT");
            touched = true;
        }
        if (touched) {
            editing.annotationChanged(page, d, false);
            changed = true;
        }
    }
    return changed;
}

// Distributing needs at least three rectangles and aligning needs two.
int pdfAlignmentMinimumCount(PdfAlignment alignment) {
    return alignment == PdfAlignment::distributeHorizontal ||
                   alignment == PdfAlignment::distributeVertical
               ? 3
               : 2;
}

std::vector<PdfPoint> pdfAlignmentOffsets(const std::vector<PdfRect>& rects,
                                          PdfAlignment alignment) {
    std::vector<PdfPoint> out(rects.size(), PdfPoint{0, 0});
    if (int(rects.size()) < pdfAlignmentMinimumCount(alignment)) return out;
    // The union of all rectangles is the frame: edge and centre alignments move each rectangle to
    // its side or middle.
    PdfRect u = rects.front();
    for (const auto& r : rects) u = u.united(r);
    const double cx = (u.left() + u.right()) / 2, cy = (u.bottom() + u.top()) / 2;
    auto distribute = [&](bool horizontal) {
        std::vector<size_t> order(rects.size());
        std::iota(order.begin(), order.end(), size_t(0));
        // The stable sort keeps input order among rectangles with equal left (or bottom) edges.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return horizontal ? rects[a].left() < rects[b].left()
                              : rects[a].bottom() < rects[b].bottom();
        });
        double sum = 0;
        for (const auto& r : rects) sum += horizontal ? r.width() : r.height();
        const double span = horizontal ? u.width() : u.height();
        // The span's free space is split evenly among the n-1 gaps and is negative when the
        // rectangles overlap. Example: widths 10, 20 and 10 in a union from 0 to 100 give a gap of
        // (100 - 40) / 2 = 30, so the lefts become 0, 40 and 90.
        const double gap = (span - sum) / double(rects.size() - 1);
        double at = horizontal ? u.left() : u.bottom();
        for (size_t i : order) {
            const PdfRect& r = rects[i];
            if (horizontal) {
                // Only the distributed axis gets an offset; the other stays 0.
                out[i].x = at - r.left();
                at += r.width() + gap;
            } else {
                out[i].y = at - r.bottom();
                at += r.height() + gap;
            }
        }
    };
    for (size_t i = 0; i < rects.size(); ++i) {
        const PdfRect& r = rects[i];
        switch (alignment) {
            case PdfAlignment::left:
                out[i].x = u.left() - r.left();
                break;
            case PdfAlignment::right:
                out[i].x = u.right() - r.right();
                break;
            case PdfAlignment::horizontalCenter:
                out[i].x = cx - (r.left() + r.right()) / 2;
                break;
            case PdfAlignment::bottom:
                out[i].y = u.bottom() - r.bottom();
                break;
            case PdfAlignment::top:
                out[i].y = u.top() - r.top();
                break;
            case PdfAlignment::verticalCenter:
                out[i].y = cy - (r.bottom() + r.top()) / 2;
                break;
            // The distribute cases leave the offsets zero here and are filled after the loop.
            default:
                break;
        }
    }
    if (alignment == PdfAlignment::distributeHorizontal) distribute(true);
    if (alignment == PdfAlignment::distributeVertical) distribute(false);
    return out;
}

}  // namespace chalkor
