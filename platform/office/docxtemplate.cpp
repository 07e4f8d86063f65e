// Fills the bookmarks of a Word (.docx) template with texts and writes the
// document.

#include "office/docxtemplate.h"

#include "office/xlsxbook.h"
#include "office/zipfile.h"

#include <QFileInfo>

#include <pugixml.hpp>

#include <sstream>
#include <vector>

namespace office {

namespace {

// The container member holding the main document: the constructor requires it, it is the only
// member parsed, and it is the only one whose bytes save() replaces.
const QString kDocumentPart = QStringLiteral("word/document.xml");

// The deepest element nesting a document may have: the walks over the
// document recurse once per level, and real documents stay far below it.
constexpr int kMaxDepth = 256;

// True when no element of the document lies deeper than kMaxDepth (found
// without recursion).
bool withinDepth(const pugi::xml_node &root)
{
    // Iterative pre-order walk. depth counts the levels entered below the root's first children,
    // so for root > w:document > w:body > w:p it is 2 at w:p. The walk ends as soon as one descent
    // passes kMaxDepth.
    int depth = 0;
    pugi::xml_node n = root.first_child();
    while (n) {
        if (pugi::xml_node child = n.first_child()) {
            if (++depth > kMaxDepth)
                return false;
            n = child;
            continue;
        }
        // Climbs out of subtrees that have no further siblings and stops at the root. Reaching the
        // root, or a null parent, means every node has been visited.
        while (n && !n.next_sibling() && n != root) {
            n = n.parent();
            --depth;
        }
        if (!n || n == root)
            break;
        n = n.next_sibling();
    }
    return true;
}

QString nameOf(const pugi::xml_node &start)
{
    return QString::fromUtf8(start.attribute("w:name").value());
}

// Gathers every w:bookmarkStart at any depth, in document order. The recursion follows element
// nesting, which the constructor's depth check bounds. The children of a start are not searched.
void collectStarts(const pugi::xml_node &node, std::vector<pugi::xml_node> &out)
{
    for (pugi::xml_node child : node.children()) {
        if (std::string_view(child.name()) == "w:bookmarkStart")
            out.push_back(child);
        else
            collectStarts(child, out);
    }
}

// Returns the first w:bookmarkEnd anywhere in the document whose w:id text equals the start's id
// exactly. When there is none it returns a null node.
pugi::xml_node findEnd(const pugi::xml_node &root, const char *id)
{
    return root.find_node([id](const pugi::xml_node &n) {
        return std::string_view(n.name()) == "w:bookmarkEnd" && std::string_view(n.attribute("w:id").value()) == id;
    });
}

// True when ancestor is node itself or lies on node's parent chain. A null node gives false.
bool contains(const pugi::xml_node &ancestor, const pugi::xml_node &node)
{
    for (pugi::xml_node p = node; p; p = p.parent())
        if (p == ancestor)
            return true;
    return false;
}

// The nodes between start and end in document order: runs, and paragraphs
// lying wholly between them.
struct Between
{
    pugi::xml_node start;
    pugi::xml_node end;
    // Set once start has been passed. From then on, runs, paragraphs and tables are collected.
    bool inside = false;
    // Set on reaching end. It stops the sibling loops of every enclosing call of walk.
    bool done = false;
    // Holds only the outermost nodes to delete, because a collected paragraph or table is not
    // walked into.
    std::vector<pugi::xml_node> remove;

    void walk(const pugi::xml_node &node)
    {
        // Walks in document order from the root. Anything before start is searched only to find
        // start, end and the runs inside them.
        for (pugi::xml_node child = node.first_child(); child && !done; child = child.next_sibling()) {
            if (child == start) {
                inside = true;
                continue;
            }
            if (child == end) {
                done = true;
                return;
            }
            const std::string_view name(child.name());
            // A paragraph that holds end is not taken whole; the walk enters it and collects only
            // the runs before end. Example: a bookmark that starts in one paragraph and ends two
            // paragraphs later collects the runs after the start, the whole middle paragraph and
            // the last paragraph's runs before the end.
            if (inside && (name == "w:r" || (name == "w:p" && !contains(child, end)))) {
                remove.push_back(child);
                continue;
            }
            if (inside && name == "w:tbl" && !contains(child, end)) {
                remove.push_back(child);
                continue;
            }
            walk(child);
        }
    }
};

void appendText(pugi::xml_node run, const QString &text)
{
    // CRLF and lone CR are turned into LF before splitting, so "一\r\n二" gives two lines rather
    // than an extra empty one.
    const QStringList lines = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                  .split(QLatin1Char('\n'));
    // Each line becomes its own w:t marked xml:space preserve, so leading and trailing spaces
    // survive. Lines are joined by w:br, so two lines give t, br, t. Empty text still gives one
    // empty w:t.
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            run.append_child("w:br");
        pugi::xml_node t = run.append_child("w:t");
        t.append_attribute("xml:space") = "preserve";
        t.text().set(lines.at(i).toUtf8().constData());
    }
}

// Collects the text of a subtree: w:t text, a newline for each w:br, and a newline after each
// nested paragraph, so a body's text ends with one. Other elements, run properties included, are
// entered but add nothing themselves.
void paragraphText(const pugi::xml_node &node, QString &out)
{
    for (pugi::xml_node child : node.children()) {
        const std::string_view name(child.name());
        if (name == "w:t")
            out += QString::fromUtf8(child.text().get());
        else if (name == "w:br")
            out += QLatin1Char('\n');
        else if (name == "w:p") {
            paragraphText(child, out);
            out += QLatin1Char('\n');
        } else
            paragraphText(child, out);
    }
}

} // namespace

struct DocxDocument::Private
{
    // Every member of the template, with its raw bytes, in container order and including the main
    // part. save writes them back in this order.
    QList<std::pair<QString, QByteArray>> parts;
    // The parsed main part. Every bookmark edit changes only this tree.
    pugi::xml_document document;
};

DocxDocument::DocxDocument(const QString &templatePath)
    : d(std::make_unique<Private>())
{
    const QString file = QFileInfo(templatePath).fileName();
    ZipReader zip(templatePath);
    if (!zip.isOpen() || !zip.contains(kDocumentPart))
        throw Error(QStringLiteral("文件“%1”不是有效的Word文档（.docx）。").arg(file));
    // All members are read up front, so a member the reader refuses makes the constructor fail
    // with that member's name.
    for (const QString &member : zip.members())
        d->parts << std::pair(member, zip.read(member));
    const QByteArray xml = zip.read(kDocumentPart);
    // parse_ws_pcdata keeps whitespace-only text, such as a w:t holding a single space, which
    // default parsing drops.
    if (!d->document.load_buffer(xml.constData(), size_t(xml.size()), pugi::parse_default | pugi::parse_ws_pcdata))
        throw Error(QStringLiteral("文件“%1”不是有效的Word文档（.docx）。").arg(file));
    // Checked right after parsing so that the recursive walks used later never go deeper than
    // kMaxDepth.
    if (!withinDepth(d->document))
        throw Error(QStringLiteral("文件“%1”的内容嵌套超过%2层，不能读取。").arg(file).arg(kMaxDepth));
}

DocxDocument::~DocxDocument() = default;

QStringList DocxDocument::bookmarks() const
{
    // Duplicate names are all listed, each with the case written in the document.
    std::vector<pugi::xml_node> starts;
    collectStarts(d->document, starts);
    QStringList names;
    for (const pugi::xml_node &s : starts)
        names << nameOf(s);
    return names;
}

bool DocxDocument::hasBookmark(const QString &name) const
{
    // Rebuilds the whole name list on every call.
    return bookmarks().contains(name, Qt::CaseInsensitive);
}

int DocxDocument::setBookmarkText(const QString &name, const QString &text)
{
    std::vector<pugi::xml_node> starts;
    collectStarts(d->document, starts);
    int filled = 0;
    // Goes from the last start back. When one bookmark's range holds a later start, that later
    // bookmark is filled before the earlier fill removes it.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        pugi::xml_node start = *it;
        if (nameOf(start).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // The end is matched by w:id. With no end, the walk is skipped, nothing is removed and the
        // text is only inserted after the start.
        pugi::xml_node end = findEnd(d->document, start.attribute("w:id").value());
        Between between;
        between.start = start;
        between.end = end;
        if (end)
            between.walk(d->document);
        // The new run takes the format of the first run it replaces.
        pugi::xml_node format;
        // A run supplies its own w:rPr. A paragraph or table supplies the first w:rPr that belongs
        // to a run inside it, which passes over paragraph-mark properties in w:pPr. In the test
        // template the bold run comes first, so the new text is bold.
        for (const pugi::xml_node &n : between.remove) {
            pugi::xml_node rPr = std::string_view(n.name()) == "w:r" ? n.child("w:rPr") : n.find_node([](const pugi::xml_node &x) {
                return std::string_view(x.name()) == "w:rPr" && std::string_view(x.parent().name()) == "w:r";
            });
            if (rPr) {
                format = rPr;
                break;
            }
        }
        pugi::xml_node parent = start.parent();
        // A bookmark that starts between paragraphs gets its run in the next paragraph.
        pugi::xml_node anchor = start;
        // When the start sits outside a paragraph, the run goes first into the next sibling
        // paragraph, or into a new empty paragraph created right after the start.
        if (std::string_view(parent.name()) != "w:p") {
            pugi::xml_node next = start.next_sibling("w:p");
            if (!next)
                next = parent.insert_child_after("w:p", start);
            parent = next;
            anchor = pugi::xml_node();
        }
        // Inside a paragraph the run goes directly after the start, so it lies before the kept end
        // and therefore inside the bookmark.
        pugi::xml_node run = anchor ? parent.insert_child_after("w:r", anchor) : parent.prepend_child("w:r");
        // The copied w:rPr is added before any text, so it is the run's first child.
        if (format)
            run.append_copy(format);
        appendText(run, text);
        // Removal happens after insertion. The paragraph chosen for the run may itself lie between
        // start and end; it is kept because it holds the new run.
        for (pugi::xml_node n : between.remove) {
            if (n != parent) {
                n.parent().remove_child(n);
                continue;
            }
            // The paragraph that now holds the new run keeps only that run.
            std::vector<pugi::xml_node> old;
            for (pugi::xml_node r : n.children("w:r"))
                if (r != run)
                    old.push_back(r);
            for (pugi::xml_node &r : old)
                n.remove_child(r);
        }
        // Counted for every matching start, whether or not it has an end.
        ++filled;
    }
    return filled;
}

QString DocxDocument::text() const
{
    QString out;
    // Only the body of the main part is read. Other parts and the section properties add no text.
    paragraphText(d->document.child("w:document").child("w:body"), out);
    return out;
}

void DocxDocument::save(const QString &path) const
{
    std::ostringstream stream;
    // format_raw adds no indentation or line breaks, so no whitespace appears between elements
    // that was not parsed.
    d->document.save(stream, "", pugi::format_raw, pugi::encoding_utf8);
    const std::string xml = stream.str();
    // Works on a copy, so the stored members stay unchanged and save can run again after further
    // edits.
    QList<std::pair<QString, QByteArray>> parts = d->parts;
    for (auto &[name, bytes] : parts)
        if (name == kDocumentPart)
            bytes = QByteArray(xml.data(), qsizetype(xml.size()));
    writeZip(path, parts);
}

} // namespace office
