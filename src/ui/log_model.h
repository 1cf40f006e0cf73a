#pragma once
// The entries of the program's log as a two-column model ("When", "Description") for the
// log panel. Each row keeps its own reference to the entry, so a record stays readable
// however the log grows.
#include "foundation/log_component.h"

#include <QtCore/QAbstractTableModel>

#include <cstdint>
#include <vector>

namespace qv {

class TLogModel : public QAbstractTableModel
{
  Q_OBJECT
public:
  // The value each column sorts by: the entry's ticks, or its text in lower case.
  static constexpr int SortRole = Qt::UserRole + 1;
  static constexpr int KindRole = Qt::UserRole + 2;

  explicit TLogModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // Takes the entries the log holds beyond those already shown; false when none were new.
  bool Refresh(const TCustomLog& log);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  std::vector<TLogRecordPtr> entries_;
  std::uint32_t lastId_ = 0;
};

} // namespace qv
