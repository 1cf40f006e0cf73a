/*
 * Turns a growing log into table rows that Qt views can show, colour and sort. Refresh pulls from
 * the log: it compares the current id with the last one seen, copies the list only if needed, then
 * resets the model or appends rows. The other methods read only the rows taken so far, so new
 * entries appear after the next Refresh. Dates and texts are built on each request and not stored.
 */
#include "ui/log_model.h"

#include "app/window_state.h"
#include "foundation/localiser.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QBrush>
#include <QtGui/QColor>

#include <chrono>

namespace qv {

namespace {

// Dates in the language the program shows (the system's when it shows its own English).
QLocale ShownLocale()
{
  const TLocaliser* loc = TLocaliser::ProcessLocaliser();
  const TLocaleInfo* info = loc && loc->selected() ? LocaleInfoByLCID(loc->selected()->LCID) : nullptr;
  return info && info->posix ? QLocale(QString::fromLatin1(info->posix)) : QLocale::system();
}

} // namespace

bool TLogModel::Refresh(const TCustomLog& log)
{
  // Nothing new since the last look: no copy of the list.
  const std::uint32_t id = log.CurrentId();
  // With no rows yet the id alone decides nothing, so a first look copies the list even if the id
  // equals the initial 0.
  if (id == lastId_ && !entries_.empty()) return false;
  lastId_ = id;
  std::vector<TLogRecordPtr> all = log.LogEvents(); // copied under the log's list lock
  if (all.size() < entries_.size()) {
    // The log was cleared: start again.
    beginResetModel();
    entries_ = std::move(all);
    endResetModel();
    return true;
  }
  if (all.size() == entries_.size()) return false;
  // Qt expects the last row inclusive and the announcement before the vector changes: with 3 rows
  // shown and 5 in the log, rows 3 to 4 are announced.
  beginInsertRows({}, int(entries_.size()), int(all.size()) - 1);
  entries_.insert(entries_.end(), all.begin() + std::ptrdiff_t(entries_.size()), all.end());
  endInsertRows();
  return true;
}

int TLogModel::rowCount(const QModelIndex& parent) const
{
  // The table is flat: a valid parent is a cell, which has no children.
  return parent.isValid() ? 0 : int(entries_.size());
}

int TLogModel::columnCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : 2;
}

QVariant TLogModel::data(const QModelIndex& index, int role) const
{
  if (!index.isValid() || index.row() >= int(entries_.size())) return {};
  const TLogRecord& r = *entries_[std::size_t(index.row())];
  const QString text = QString::fromStdString(r.localised.empty() ? r.Unlocalised : r.localised);
  switch (role) {
  case Qt::DisplayRole:
    if (index.column() == 0) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(r.When.time_since_epoch()).count();
      return ShownLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
    }
    return text;
  case Qt::ToolTipRole:
    return index.column() == 1 ? text : QVariant();
  case Qt::BackgroundRole:
    // Without a colour for the kind, the empty value leaves the view's own background.
    if (auto c = LogKindBackground(int(r.Kind))) return QBrush(QColor(c->r, c->g, c->b));
    return {};
  case SortRole:
    // Sorted as a number, since formatted dates would order by their characters.
    if (index.column() == 0) return qlonglong(r.Ticks);
    return text.toLower();
  case KindRole:
    return int(r.Kind);
  default:
    return {};
  }
}

QVariant TLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return section == 0 ? tr("When") : tr("Description");
  if (role == Qt::ToolTipRole)
    return section == 0 ? tr("Time when the log entry has been added - most recent first")
                        : tr("Description of the logged event");
  return {};
}

} // namespace qv
