// A plain read-only window listing the records of any table the user opens.
#pragma once
#include <memory>

#include "app/mdi_child.h"

namespace dbf {
class TDbfDataSet;
}

namespace app {

class TableWindow : public MdiChild {
  Q_OBJECT
 public:
  // Opens the table at `path`; throws the engine's or the platform's error.
  explicit TableWindow(const QString& path, QWidget* parent = nullptr);
  ~TableWindow() override;

 private:
  std::unique_ptr<dbf::TDbfDataSet> dataset_;
};

}  // namespace app
