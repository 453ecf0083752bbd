#include "app/cell_fit.h"

#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>

namespace app {

int TextWidthIn(const QTableView* view, int column_width) {
  QStyleOptionViewItem option;
  option.initFrom(view);
  option.font = view->font();
  option.features = QStyleOptionViewItem::HasDisplay;
  option.text = QString(4000, QLatin1Char('M'));  // wider than any cell: the text rectangle is all there is
  // A cell's rectangle is its column's less the grid line drawn at its right.
  option.rect = QRect(0, 0, column_width - (view->showGrid() ? 1 : 0), 20);
  // The style draws the text inside that rectangle less a margin on each side.
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  return view->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, view).width() - 2 * margin;
}

int CellWidthFor(const QTableView* view, const QString& text) {
  constexpr int kProbe = 1000;
  const int slack = kProbe - TextWidthIn(view, kProbe);
  // One pixel more than the advance: fractional scale factors round the text up.
  return view->fontMetrics().horizontalAdvance(text) + slack + 1;
}

}  // namespace app
