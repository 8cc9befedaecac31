/*
 * Backs the main page tests with a fake document service and a fake dialog service that tests
 * drive and inspect directly. FakeDocuments keeps its documents in a vector whose order is the tab
 * order, and tracks the active id in a separate optional. Each change to documents or pages
 * appends a text entry to calls and then runs changed(), which fires onChanged if it is set, so a
 * page under test can redraw. ScriptedDialogs answers each dialog from a replaceable
 * std::function, so a test can script cancels, choices and refusals.
 */
#pragma once
// In-memory documents and scripted dialogs for the main page tests: each document is a list of
// pages (a label and a rotation), and every call the page makes is recorded.

#include <QLabel>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/main_page_documents.h"

namespace chalkor::testing {

// Defaulted equality lets a test compare whole page lists, both label and rotation, in one
// expectation.
struct FakePage {
    std::string label;
    int rotation = 0;
    bool operator==(const FakePage&) const = default;
};

// current is a page index answered by currentPage. signed_ and presenting are set by tests to
// steer hasSignatures and inPresentationMode.
struct FakeDocument {
    DocumentTab tab;
    std::vector<FakePage> pages;
    int current = 0;
    bool signed_ = false;
    bool presenting = false;
};

class FakeDocuments : public MainPageDocuments {
public:
    std::vector<FakeDocument> docs;
    // nullopt when no document is open. closeDocument resets it, while activate sets it without
    // checking the id.
    std::optional<std::string> active;
    // Entries read like "move s0 after s2" or "insert at 1". called() matches them by prefix.
    std::vector<std::string> calls;
    // Every index passed to jumpToPage, in call order, repeats included.
    std::vector<int> jumps;
    // Pages an inserted file brings (by its bytes); none for an empty PDF.
    std::function<std::vector<FakePage>(const Bytes&)> pagesOf = [](const Bytes& b) {
        // The default gives one page at rotation 0, labelled with the bytes as text, so a test can
        // see where an inserted file landed.
        return std::vector<FakePage>{{b.toString(), 0}};
    };
    // Only the size of the template's bytes is kept, not the bytes.
    struct OpenedTemplate {
        std::string name;
        std::filesystem::path asset;
        size_t bytes;
    };
    std::vector<OpenedTemplate> templates;
    // Ids run "s0", "s1", … and are never reused after a close.
    int nextId = 0;
    // Runs before anything is recorded, so a hook that throws leaves no template and no new
    // document.
    std::function<void()> openTemplateHook;

    // For example, with nextId 0, add("a.pdf", 3) makes id "s0" with pages p1, p2, p3. changed()
    // fires before the return. The returned reference points into docs, so a later add can
    // invalidate it.
    FakeDocument& add(const std::string& name, int pages, bool makeActive = true) {
        FakeDocument d;
        d.tab.id = "s" + std::to_string(nextId++);
        d.tab.name = name;
        for (int i = 0; i < pages; ++i) d.pages.push_back({"p" + std::to_string(i + 1), 0});
        docs.push_back(d);
        if (makeActive) active = d.tab.id;
        changed();
        return docs.back();
    }
    // Unknown ids throw out_of_range instead of returning a default, so a stale id fails the test
    // loudly.
    FakeDocument& doc(const std::string& id) {
        for (auto& d : docs)
            if (d.tab.id == id) return d;
        throw std::out_of_range("no document " + id);
    }
    // Requires an active document, because the optional is dereferenced unchecked.
    FakeDocument& activeDoc() { return doc(*active); }
    void changed() {
        if (onChanged) onChanged();
    }

    std::vector<DocumentTab> tabs() const override {
        std::vector<DocumentTab> out;
        for (const auto& d : docs) out.push_back(d.tab);
        return out;
    }
    std::optional<std::string> activeId() const override { return active; }
    // Opening always completes inside the call, so the page never sees a pending open.
    bool isOpening() const override { return false; }
    // No dialog is shown. A two-page "opened.pdf" is always added and made active.
    bool openPdf() override {
        calls.push_back("openPdf");
        add("opened.pdf", 2);
        return true;
    }
    // Checks the real filesystem. The call is recorded before the check, so a missing path still
    // shows up in calls even though it throws.
    bool openFile(const std::filesystem::path& path) override {
        calls.push_back("openFile " + path.string());
        if (!std::filesystem::exists(path)) throw std::runtime_error("no such file");
        add(path.filename().string(), 1);
        return true;
    }
    void openTemplate(const Bytes& bytes, const std::string& name,
                      const std::filesystem::path& asset) override {
        calls.push_back("openTemplate");
        if (openTemplateHook) openTemplateHook();
        templates.push_back({name, asset, bytes.size()});
        add(name, 1);
    }
    bool activate(const std::string& id) override {
        calls.push_back("activate " + id);
        active = id;
        changed();
        return true;
    }
    // The source is copied before it is erased, and the target is searched only after the erase,
    // so the iterator is valid. For example, s0, s1, s2 with "s0 after s2" becomes s1, s2, s0.
    bool moveSession(const std::string& source, const std::string& target, bool after) override {
        calls.push_back("move " + source + (after ? " after " : " before ") + target);
        FakeDocument moved = doc(source);
        docs.erase(std::find_if(docs.begin(), docs.end(),
                                [&](const FakeDocument& d) { return d.tab.id == source; }));
        auto at = std::find_if(docs.begin(), docs.end(),
                               [&](const FakeDocument& d) { return d.tab.id == target; });
        docs.insert(after ? at + 1 : at, moved);
        changed();
        return true;
    }
    // A closed active document hands over to whichever document now sits at its old index, or to
    // the new last one. For example, closing the active s2 in s0, s1, s2 gives min(2, 1) = 1, so
    // s1 becomes active. An unknown id is recorded but returns false without a change event.
    bool closeDocument(const std::string& id) override {
        calls.push_back("close " + id);
        for (size_t i = 0; i < docs.size(); ++i)
            if (docs[i].tab.id == id) {
                docs.erase(docs.begin() + long(i));
                if (active == id)
                    active = docs.empty()
                                 ? std::nullopt
                                 : std::optional(docs[std::min(i, docs.size() - 1)].tab.id);
                changed();
                return true;
            }
        return false;
    }
    bool save(const std::string& id, bool saveAs) override {
        calls.push_back(std::string(saveAs ? "saveAs " : "save ") + id);
        return true;
    }
    // The label's text names the id, so a test can tell which document's editor is on screen.
    std::unique_ptr<QWidget> createEditor(const std::string& id) override {
        auto label = std::make_unique<QLabel>(QString::fromStdString("editor " + id));
        return label;
    }
    int pageCount(const std::string& id) override { return int(doc(id).pages.size()); }
    int currentPage(const std::string& id) override { return doc(id).current; }
    // No range check. Any index is stored and logged.
    void jumpToPage(const std::string& id, int index) override {
        doc(id).current = index;
        jumps.push_back(index);
    }
    bool inPresentationMode(const std::string& id) override { return doc(id).presenting; }
    bool hasSignatures(const std::string& id) override { return doc(id).signed_; }
    // Pages go in before index, and index == page count appends. An empty result inserts nothing
    // but still fires changed().
    void insertPagesFromBytes(const std::string& id, const Bytes& bytes, int index) override {
        calls.push_back("insert at " + std::to_string(index));
        auto pages = pagesOf(bytes);
        auto& d = doc(id);
        d.pages.insert(d.pages.begin() + index, pages.begin(), pages.end());
        changed();
    }
    // Copies are appended at the end in the order given, not next to their originals.
    // copyAnnotations only changes the recorded text.
    bool duplicatePages(const std::string& id, const std::vector<int>& indexes,
                        bool copyAnnotations) override {
        calls.push_back(std::string("duplicate") + (copyAnnotations ? " with annotations" : ""));
        auto& d = doc(id);
        for (int i : indexes) d.pages.push_back(d.pages.at(size_t(i)));
        changed();
        return true;
    }
    // The result is kept in 0–359. For example, 0 with −90 gives (−90 + 360) % 360 = 270, and 270
    // with 180 gives 90.
    void rotatePages(const std::string& id, const std::vector<int>& indexes, int degrees) override {
        calls.push_back("rotate " + std::to_string(degrees));
        for (int i : indexes) {
            int& r = doc(id).pages.at(size_t(i)).rotation;
            r = ((r + degrees) % 360 + 360) % 360;
        }
        changed();
    }
    // Removing every page throws, after the call is recorded. Erasing from the highest index first
    // keeps lower ones valid for ascending input. For example, [0, 2] on p1, p2, p3 leaves p2.
    void deletePages(const std::string& id, const std::vector<int>& indexes) override {
        calls.push_back("delete");
        auto& pages = doc(id).pages;
        if (indexes.size() >= pages.size()) throw std::logic_error("deleting every page");
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
            pages.erase(pages.begin() + *it);
        changed();
    }
    // Only the first index moves, and target counts positions after its removal. For example,
    // moving [0] to 2 turns p1, p2, p3 into p2, p3, p1.
    void movePages(const std::string& id, const std::vector<int>& indexes, int target) override {
        calls.push_back("move page to " + std::to_string(target));
        auto& pages = doc(id).pages;
        FakePage p = pages.at(size_t(indexes.at(0)));
        pages.erase(pages.begin() + indexes[0]);
        pages.insert(pages.begin() + target, p);
        changed();
    }
    // rfind at position 0 is a starts-with test.
    bool called(const std::string& prefix) const {
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// By default both pickers cancel and modifying a signed document is confirmed.
class ScriptedDialogs : public PageCommandDialogs {
public:
    std::function<std::optional<std::filesystem::path>()> insertPdf = [] { return std::nullopt; };
    std::function<std::optional<int>()> pickTemplate = [] { return std::nullopt; };
    std::function<bool()> signedAnswer = [] { return true; };
    // Counts confirmModifySigned calls, incremented before the scripted answer is read.
    int signedAsked = 0;

    std::optional<std::filesystem::path> chooseInsertPdf() override { return insertPdf(); }
    std::optional<int> chooseTemplate() override { return pickTemplate(); }
    bool confirmModifySigned() override {
        ++signedAsked;
        return signedAnswer();
    }
};

}  // namespace chalkor::testing
