// How wide a table view's column must be for a text to show whole in its cells: what the
// view's style keeps around the text (its margins), the grid line, and the text's width.
// The grids size their columns with it; the fit test checks what the style really draws.
#pragma once
#include <QString>

class QTableView;

namespace app {

// The width a column of `view` needs for `text`, in the view's font.
int CellWidthFor(const QTableView* view, const QString& text);
// The width the style leaves for the text of a cell of the given column width.
int TextWidthIn(const QTableView* view, int column_width);

}  // namespace app
