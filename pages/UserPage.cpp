/*
 * Draws the two user pages and keeps their live fields current. displayUserPage blanks the screen,
 * lays out the four lines and records in `shown` the cells each field sent; updateUserPage later
 * compares fresh values with that record and sends only the fields that differ. Both pages share
 * the one `shown`, so a display must come before its refresh, and displaying one page ends the
 * refresh of the other.
 */
#include "pages/UserPage.h"

#include "pages/LiveFieldSource.h"
#include "pages/LiveFields.h"
#include "replicant/State.h"
#include "replicant/Tezu.h"

using namespace tezu::pages;

namespace {

constexpr char kBlankScreen[4][21] = {"                    ", "                    ",
                                      "                    ", "                    "};

// The user page on show when it holds fields: where they are and the cells
// each one last sent. `page` is 0 while no such page is on show.
struct ShownFields {
    int page = 0;
    LineLayout rows[4];
    FieldCells sent[4][kMaxFieldsPerLine];
};
ShownFields shown;

FieldSource& fieldSourceOf(Tezu& view) {
    if (!view.fieldSource) {
        view.fieldSource = std::make_unique<LiveFieldSource>();
    }
    return *view.fieldSource;
}

void displayUserPage(Tezu& view, int page, char* const (&lines)[4]) {
    view.drawScreen(kBlankScreen);
    // Cleared before the layouts are overwritten and set again only at the end, when some line
    // holds a field. A page of plain text therefore leaves 0 here, and the refresh has nothing to
    // do.
    shown.page = 0;
    bool anyField = false;
    for (int row = 0; row < 4; ++row) {
        shown.rows[row] = layoutLine(lines[row]);
        anyField = anyField || shown.rows[row].fieldCount > 0;
    }
    if (!anyField) {
        // Nothing of the fields is asked for: not a figure is read.
        for (int row = 0; row < 4; ++row) {
            view.drawString(row, 0, lines[row], kLineLength);
        }
        return;
    }
    RefreshValues values(fieldSourceOf(view));
    values.startRefresh();
    for (int row = 0; row < 4; ++row) {
        const LineLayout& layout = shown.rows[row];
        if (layout.fieldCount == 0) {
            view.drawString(row, 0, lines[row], kLineLength);
            continue;
        }
        auto cells = expandLine(layout, values);
        view.drawString(row, 0, cells.data(), kLineCells);
        for (int k = 0; k < layout.fieldCount; ++k) {
            const LiveField& field = layout.fields[k];
            // The refresh compares whole FieldCells arrays, so the cells past the field's width
            // need a defined value too, not what an earlier page left.
            shown.sent[row][k].fill(' ');
            std::copy_n(cells.begin() + field.column, field.width, shown.sent[row][k].begin());
        }
    }
    shown.page = page;
}

void updateUserPage(Tezu& view, int page) {
    // The layouts in `shown` belong to the page displayed last; going on for another page would
    // draw its fields over the wrong text.
    if (shown.page != page) {
        return;
    }
    RefreshValues values(fieldSourceOf(view));
    values.startRefresh();
    for (int row = 0; row < 4; ++row) {
        const LineLayout& layout = shown.rows[row];
        for (int k = 0; k < layout.fieldCount; ++k) {
            const LiveField& field = layout.fields[k];
            FieldCells cells = fieldCells(field, values.text(field.name));
            if (cells != shown.sent[row][k]) {
                view.drawString(row, field.column, cells.data(), field.width);
                shown.sent[row][k] = cells;
            }
        }
    }
}

}  // namespace

bool Tezu::userPageLive(int page) const {
    return shown.page == page;
}

void Tezu::displayUser() {
    displayUserPage(*this, 1, {line1, line2, line3, line4});
}

void Tezu::updateUser() {
    updateUserPage(*this, 1);
}

void Tezu::displayUser2() {
    displayUserPage(*this, 2, {line5, line6, line7, line8});
}

void Tezu::updateUser2() {
    updateUserPage(*this, 2);
}
