/*
 * Prints a chord sheet in two passes. Place() first gives each part name and row a page and a
 * height without drawing, so the number of pages is known before a page heading prints it;
 * WriteChordSheetPdf() then walks that list and paints. The list points into the sheet, which must
 * stay unchanged meanwhile. Output goes to a temporary file that takes the final name only after
 * painting has succeeded. WriteChordSheetPdfAlone() wraps the same work in a Qt application of its
 * own when none exists.
 */
#include "practice/ChordSheetPdf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace velnoria::practice {

namespace {

// The page in points (the writer at 72 dots an inch): A4 and its margins.
constexpr double kPageWidth = 595.0, kPageHeight = 842.0, kMargin = 42.0;
constexpr double kTitleHeight = 30.0, kHeaderHeight = 26.0, kSmallTitleHeight = 20.0;
// Place() reserves these heights and the drawing code fills them, so a change here moves both
// together.
constexpr double kPartHeight = 24.0, kRowHeight = 46.0;

QFont Type(double points, bool bold) {
    QFont f;
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// What goes where: a part's name or a row, on a page, from `top` down.
struct Placed {
    int page = 0;
    double top = 0;
    // Set for names and rows alike; `row` tells which of the two this is.
    const SheetPart* part = nullptr;
    const std::vector<SheetBar>* row = nullptr;  // null: the part's name
};

// The pages of the sheet: rows a page as they fit below what heads it, a
// part's name kept with its first row.
std::vector<Placed> Place(const ChordSheet& sheet, int& pages) {
    std::vector<Placed> placed;
    const double bottom = kPageHeight - kMargin;
    int page = 0;
    // The first page starts its content at 42 + 30 + 26 = 98 points.
    double y = kMargin + kTitleHeight + kHeaderHeight;
    // Makes sure `height` fits above the bottom margin, else moves `y` to the top of a new page at
    // 42 + 20 = 62. From there 16 rows of 46 end at 798, within the limit of 800.
    const auto room = [&](double height) {
        if (y + height <= bottom) return;
        ++page;
        y = kMargin + kSmallTitleHeight;
    };
    for (const SheetPart& part : sheet.parts) {
        if (!part.name.empty()) {
            // Asks for the name and one row together: at 740 the name alone would fit, but 740 +
            // 70 passes 800, so it moves to the next page with its row.
            room(kPartHeight + kRowHeight);
            placed.push_back(Placed{page, y, &part, nullptr});
            y += kPartHeight;
        } else {
            // Needs no check of its own, since the row that follows asks for room from the new
            // `y`.
            y += kPartHeight / 3;  // a little room between parts
        }
        for (const std::vector<SheetBar>& row : part.rows) {
            room(kRowHeight);
            placed.push_back(Placed{page, y, &part, &row});
            y += kRowHeight;
        }
    }
    // `page` counts from 0, so a sheet with no parts still has one page.
    pages = page + 1;
    return placed;
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

void DrawRow(QPainter& p, const std::vector<SheetBar>& row, double top) {
    // A quarter of the text width, (595 - 84) / 4 = 127.75 points, however many bars the row has:
    // a short row keeps the same bar width and ends early.
    const double width = (kPageWidth - 2 * kMargin) / ChordSheet::kBarsPerRow;
    const double lineTop = top + 4.0, lineBottom = top + kRowHeight - 6.0;
    p.setPen(QPen(Qt::black, 1.0));
    for (std::size_t i = 0; i < row.size(); ++i) {
        const double left = kMargin + width * static_cast<double>(i);
        // Each bar draws only its left line; the last one also closes the row below, so a line
        // shared by two bars is drawn once.
        p.drawLine(QPointF(left, lineTop), QPointF(left, lineBottom));
        p.setFont(Type(7, false));
        p.setPen(Qt::darkGray);
        // The bar's number, and the key from it on where the key changes.
        QString number = QString::number(row[i].number);
        if (!row[i].key.empty()) number += QStringLiteral("   キー ") + Text(row[i].key);
        p.drawText(QRectF(left + 3.0, lineTop, width - 6.0, 10.0), Qt::AlignLeft | Qt::AlignTop, number);
        p.setPen(Qt::black);
        // Kept in a variable of its own because `chords` may refer to it until the bar is
        // finished.
        const std::vector<std::string> none{kNoChordName};
        const std::vector<std::string>& chords = row[i].chords.empty() ? none : row[i].chords;
        // Two chords get (127.75 - 8) / 2 = 59.875 points each.
        const double share = (width - 8.0) / static_cast<double>(chords.size());
        // As large as the bar's share allows, at most 16 points.
        double points = 16.0;
        // `points` carries over from chord to chord and only goes down, so the longest name sets
        // one size for the whole bar. 7 points is the floor.
        for (const std::string& c : chords) {
            while (points > 7.0 && QFontMetricsF(Type(points, true)).horizontalAdvance(Text(c)) > share - 4.0)
                points -= 1.0;
        }
        p.setFont(Type(points, true));
        for (std::size_t k = 0; k < chords.size(); ++k) {
            const QRectF box(left + 6.0 + share * static_cast<double>(k), lineTop + 8.0, share - 2.0,
                             lineBottom - lineTop - 8.0);
            p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, Text(chords[k]));
        }
        if (i + 1 == row.size()) {
            const double right = left + width;
            p.drawLine(QPointF(right, lineTop), QPointF(right, lineBottom));
        }
    }
}

engine::Error Unwritten(const std::string& path, const char* cause) {
    return engine::Error{engine::Failure::CannotWrite, "cannot write '" + path + "': " + cause};
}

}  // namespace

engine::Result<int> WriteChordSheetPdf(const ChordSheet& sheet, const std::string& path) {
    // Beside the target, so that the rename stays within one file system and can replace an
    // existing file in one step.
    std::string temp = path + ".part-XXXXXX";
    // mkstemp() fills in the X's in place and creates the file readable by its owner alone, hence
    // the wider mode. The descriptor is then closed, as the PDF writer opens the file by name.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return Unwritten(path, std::strerror(errno));
    ::fchmod(fd, 0644);
    ::close(fd);
    int pages = 0;
    const std::vector<Placed> placed = Place(sheet, pages);
    bool painted = false;
    {
        // The inner block ends the writer's life before the rename, so the file is closed by then.
        QPdfWriter writer(QString::fromStdString(temp));
        writer.setResolution(72);
        // No margins here: the drawing code adds kMargin itself, and its coordinates count from
        // the corner of the paper.
        writer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        writer.setTitle(Text(sheet.title));
        writer.setCreator(QStringLiteral("velnoria"));
        QPainter p;
        if (p.begin(&writer)) {
            painted = true;
            const QString title = Text(sheet.title);
            QStringList header;
            if (!sheet.key.empty()) header << QStringLiteral("キー ") + Text(sheet.key);
            if (sheet.bpm > 0) header << QStringLiteral("%1 BPM").arg(sheet.bpm);
            const auto headPage = [&](int page) {
                if (page == 0) {
                    p.setFont(Type(20, true));
                    p.setPen(Qt::black);
                    p.drawText(QRectF(kMargin, kMargin, kPageWidth - 2 * kMargin, kTitleHeight),
                               Qt::AlignLeft | Qt::AlignVCenter, title);
                    p.setFont(Type(11, false));
                    // Joining a list leaves no stray gap when the key or the tempo is missing.
                    p.drawText(QRectF(kMargin, kMargin + kTitleHeight, kPageWidth - 2 * kMargin, kHeaderHeight),
                               Qt::AlignLeft | Qt::AlignTop, header.join(QStringLiteral("   ")));
                } else {
                    p.setFont(Type(9, false));
                    p.setPen(Qt::darkGray);
                    p.drawText(QRectF(kMargin, kMargin, kPageWidth - 2 * kMargin, kSmallTitleHeight),
                               Qt::AlignLeft | Qt::AlignTop, title);
                    p.drawText(QRectF(kMargin, kMargin, kPageWidth - 2 * kMargin, kSmallTitleHeight),
                               Qt::AlignRight | Qt::AlignTop, QStringLiteral("%1 / %2").arg(page + 1).arg(pages));
                }
            };
            int page = 0;
            // The writer starts with its first page open, so only later pages need newPage().
            headPage(0);
            for (const Placed& item : placed) {
                // Page numbers never go down in the list, so walking forward is enough, and each
                // new page gets its heading before anything else is drawn on it.
                while (page < item.page) {
                    writer.newPage();
                    headPage(++page);
                }
                if (item.row == nullptr) {
                    p.setFont(Type(13, true));
                    p.setPen(Qt::black);
                    p.drawText(QRectF(kMargin, item.top, kPageWidth - 2 * kMargin, kPartHeight),
                               Qt::AlignLeft | Qt::AlignBottom, Text(item.part->name));
                } else {
                    DrawRow(p, *item.row, item.top);
                }
            }
            painted = p.end();
        }
    }
    if (!painted) {
        ::unlink(temp.c_str());
        return Unwritten(path, "the PDF writer cannot open it");
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink() may overwrite errno.
        const int cause = errno;
        ::unlink(temp.c_str());
        return Unwritten(path, std::strerror(cause));
    }
    return pages;
}

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

engine::Result<int> WriteChordSheetPdfAlone(const ChordSheet& sheet, const std::string& path) {
    // Qt allows one application object at a time, so an existing one is used as it is.
    if (QGuiApplication::instance() != nullptr) return WriteChordSheetPdf(sheet, path);
    // Installed before the application is made, to silence its start-up messages as well. The
    // platform variable must also be set before then, as Qt reads it on construction; the 1
    // overrides a value already there.
    const QtMessageHandler was = qInstallMessageHandler(Quiet);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps references to argc and argv, so these have to outlive `app`.
    int argc = 1;
    char name[] = "velnoria";
    char* argv[] = {name, nullptr};
    // Declared outside the block so that the result outlives the application.
    engine::Result<int> written = Unwritten(path, "no PDF writer");
    {
        QGuiApplication app(argc, argv);
        written = WriteChordSheetPdf(sheet, path);
    }
    // Put back only after the application is gone, so its shutdown is silent too.
    qInstallMessageHandler(was);
    return written;
}

}  // namespace velnoria::practice
