// What a child window offers its frame: the menus it merges into the frame's menu bar, and
// a signal for windows it wants shown. It knows nothing of the frame itself.
#pragma once
#include <QList>
#include <QMenu>
#include <QWidget>

namespace app {

class MdiChild : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Menus merged between the frame's own groups while this child is active.
  virtual QList<QMenu*> MergeMenus() const { return {}; }
  // Whether the child opens maximised.
  virtual bool OpensMaximized() const { return false; }
  // Whether closing the child frees it (else the frame keeps it).
  virtual bool FreeOnClose() const { return false; }
  // The frame's option "filter as you type", for the children that filter.
  virtual void SetTypingFilter(bool) {}

 signals:
  // Asks the frame to show another child window (created by this one).
  void ShowChild(app::MdiChild* child);
};

}  // namespace app
