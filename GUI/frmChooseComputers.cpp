// The network picker.
#include "DialogControls.h"
#include "frmChooseComputers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "ComError.h"
#include "ComFactory.h"
#include "Directory.h"
#include "IExch55.h"
#include "ItemKeys.h"
#include "NetServers.h"
#include "WaitCursor.h"
#include "frmFavourites.h"
#include "modExch.h"

namespace {

// Item data role that stores each node's picture key beside its icon, so ImageKey can read back
// whether a server is ticked; the icon alone cannot be compared.
constexpr int kImageRole = Qt::UserRole + 2;
// Root node text; Expand skips the root by this text, and NodeClick refuses to tick any node whose
// parent has it, so domains never toggle.
const char* const kEnterprise = "Enterprise";
// Single child given to every domain so it shows an expander before its servers are fetched;
// Expand treats a lone child with this text as "not fetched yet".
const char* const kPlaceholder = "Finding Exchange servers...";

// The six pictures of ImageList1, drawn once.
QIcon Picture(const std::string& key) {
  // Cache of drawn icons per key, kept for the process: each key is painted once, and later calls
  // return the stored icon.
  static std::map<std::string, QIcon> pictures;
  auto it = pictures.find(key);
  if (it != pictures.end()) return it->second;
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  if (key == "Net") {
    p.setBrush(QColor(70, 130, 200));
    p.drawEllipse(1, 1, 14, 14);
    p.setPen(QColor(230, 240, 255));
    p.drawLine(1, 8, 15, 8);
    p.drawLine(8, 1, 8, 15);
  } else if (key == "Domain") {
    p.setBrush(QColor(240, 200, 80));
    p.drawRect(1, 4, 14, 10);
    p.drawRect(1, 2, 6, 3);
  } else if (key == "Computer" || key == "CompSearch") {
    p.setBrush(QColor(200, 200, 210));
    p.drawRect(2, 2, 12, 9);
    p.drawRect(5, 12, 6, 2);
    if (key == "CompSearch") {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor(40, 40, 40), 1.5));
      p.drawEllipse(7, 5, 6, 6);
      p.drawLine(12, 10, 15, 14);
    }
  } else {
    // "CheckBox", "CBWithTick" and any other key get the white box; only "CBWithTick" adds the
    // tick.
    p.setBrush(Qt::white);
    p.setPen(QColor(60, 60, 60));
    p.drawRect(2, 2, 11, 11);
    if (key == "CBWithTick") {
      p.setPen(QPen(QColor(0, 120, 0), 2));
      p.drawLine(4, 8, 7, 11);
      p.drawLine(7, 11, 12, 4);
    }
  }
  // The painter is ended before the pixmap becomes an icon, so the icon holds the finished
  // drawing.
  p.end();
  return pictures[key] = QIcon(pm);
}

// The text broken into lines no wider than `width`, each line ending after
// its last blank or "/" that fits (anywhere in a longer word), so that a
// long text is read whole in a narrow tree.
QString FittedLines(const QString& text, const QFontMetrics& metrics, int width) {
  QString out;
  QString rest = text;
  while (!rest.isEmpty()) {
    // Starts at one character, so a line always takes at least one even when that character is
    // wider than width; rest always shrinks and the loop ends.
    int fit = 1;
    while (fit < rest.size() && metrics.horizontalAdvance(rest.left(fit + 1)) <= width) ++fit;
    if (fit < rest.size()) {
      // Break after the last blank or "/" among the fitting characters; at > 0 ignores a break at
      // index 0. Example: "ab cd" with fit 4 ("ab c") gives at 2, so the line is "ab " and "cd"
      // remains.
      const int at = std::max(rest.lastIndexOf(' ', fit - 1), rest.lastIndexOf('/', fit - 1));
      if (at > 0) fit = at + 1;
    }
    if (!out.isEmpty()) out += '\n';
    out += rest.left(fit);
    rest = rest.mid(fit);
  }
  return out;
}

// Pre-order walk: the tree's nodes in index order.
void Walk(QTreeWidgetItem* node, std::vector<QTreeWidgetItem*>& out) {
  // Parent before children, so AddTickedServers inserts the ticked names in the order the tree
  // shows them.
  out.push_back(node);
  for (int i = 0; i < node->childCount(); ++i) Walk(node->child(i), out);
}

}  // namespace

frmChooseComputers::frmChooseComputers(frmFavourites* favourites, QWidget* parent)
    : QDialog(parent), favourites_(favourites) {
  setObjectName("frmChooseComputers");
  setWindowTitle("Choose Computers");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // 4290 twips at 15 twips per pixel: 286 by 286 pixels.
  setFixedSize(4290 / 15, 4290 / 15);

  tvwEnterprise = new QTreeWidget(this);
  tvwEnterprise->setObjectName("tvwEnterprise");
  tvwEnterprise->setHeaderHidden(true);
  tvwEnterprise->setGeometry(Twips(120, 120, 4095, 3615));
  cmdOk = new QPushButton("&OK", this);
  cmdOk->setObjectName("cmdOk");
  cmdOk->setGeometry(Twips(1920, 3840, 1120, 375));
  // Enter must not press the focused button; keyPressEvent and eventFilter decide what Enter does.
  cmdOk->setAutoDefault(false);
  cmdCancel = new QPushButton("&Cancel", this);
  cmdCancel->setObjectName("cmdCancel");
  cmdCancel->setGeometry(Twips(3120, 3840, 1120, 375));
  cmdCancel->setAutoDefault(false);
  setTabOrder(cmdOk, cmdCancel);

  connect(tvwEnterprise, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
    // filling_ is set while Form_Load builds the tree, so an expansion during the build starts no
    // server fetch.
    if (!filling_) tvwEnterprise_Expand(node);
  });
  connect(cmdOk, &QPushButton::clicked, this, [this] { AddTickedServers(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
  // The tree would otherwise take Enter and Escape itself; eventFilter catches them first.
  tvwEnterprise->installEventFilter(this);
  // A click or Space ticks the highlighted server; Enter adds the ticked
  // ones (the filter above).
  velmo::ui::FollowItems(tvwEnterprise, velmo::ui::ItemRule::Ticks,
                         {[this] { tvwEnterprise_NodeClick(tvwEnterprise->currentItem()); }, {}, {}, true});
}

frmChooseComputers::~frmChooseComputers() = default;

std::string frmChooseComputers::ImageKey(const QTreeWidgetItem* node) {
  // "" for a null node or for one that never got a picture, such as the unreadable-network text
  // node.
  return node ? node->data(0, kImageRole).toString().toStdString() : std::string();
}

void frmChooseComputers::SetImage(QTreeWidgetItem* node, const std::string& key) {
  node->setData(0, kImageRole, QString::fromStdString(key));
  node->setIcon(0, Picture(key));
}

void frmChooseComputers::Form_Load() {
  // Expansions caused by the build are ignored until filling_ is cleared below.
  filling_ = true;
  auto* root = new QTreeWidgetItem(QStringList(kEnterprise));
  tvwEnterprise->addTopLevelItem(root);
  SetImage(root, "Net");
  tvwEnterprise->setCurrentItem(root);

  try {
    // The directory's "WinNT:" root; each of its children becomes a domain node with the
    // placeholder under it.
    velmo::ads::DirObjectPtr network = velmo::ads::GetObject("WinNT:");
    for (const auto& domain : network->Children()) {
      auto* node = new QTreeWidgetItem(QStringList(QString::fromStdString(domain->Name())));
      root->addChild(node);
      SetImage(node, "Domain");
      auto* placeholder = new QTreeWidgetItem(QStringList(kPlaceholder));
      node->addChild(placeholder);
      SetImage(placeholder, "CompSearch");
    }
  } catch (const velmo::ComError& e) {
    // The tree shows no domains; the error log tells why. A network file
    // that is there but cannot be read is also said under the root, so
    // that it is not taken for a network without servers.
    LogFailure("ChooseComputers_Form_Load WinNTEnumeration Failed", e);
    if (const std::string why = velmo::net::NetworkFileUnreadable(); !why.empty()) {
      const QString text = QString::fromStdString(why);
      // Room for the text: the tree's width minus both frame edges and two indentation steps, one
      // for the root level and one for this child. Example: width 273, frame 1, indentation 20
      // gives 273 - 2 - 40 = 231.
      const int width = tvwEnterprise->width() - 2 * tvwEnterprise->frameWidth() - 2 * tvwEnterprise->indentation();
      auto* node = new QTreeWidgetItem(QStringList(FittedLines(text, tvwEnterprise->fontMetrics(), width)));
      // The tooltip keeps the text unbroken.
      node->setToolTip(0, text);
      root->addChild(node);
    }
  }
  filling_ = false;
  // Runs after filling_ is cleared; Expand still returns early for the root because of its text.
  tvwEnterprise->expandItem(root);
}

void frmChooseComputers::tvwEnterprise_Expand(QTreeWidgetItem* node) {
  if (!node) return;
  // Expanding also makes the node current.
  tvwEnterprise->setCurrentItem(node);
  if (node->text(0) == kEnterprise) return;
  // Fetches only when the lone child is the placeholder; a fetched domain with no servers, one
  // server or several is left as it is.
  if (node->childCount() >= 2 || node->childCount() == 0 || node->child(0)->text(0) != kPlaceholder) return;

  // Updates stay off, under the wait cursor, until the servers are added.
  tvwEnterprise->setUpdatesEnabled(false);
  velmo::ui::WaitCursor hourglass;

  // The placeholder goes before the call, so a failed fetch leaves the domain childless and it is
  // not fetched again while this tree exists.
  delete node->takeChild(0);
  const std::string domain = node->text(0).toStdString();
  try {
    auto exch = velmo::com::CreateObject<IExch55>(IExch55::VersionIndependentProgId);
    int32_t count = 0;
    std::vector<std::string> servers;
    // A negative result is a failure and adds no servers.
    const int32_t hr = exch->GetExchangeServers(domain, count, servers);
    if (hr < 0) {
      LogFailure("ChooseComputers_Expand GetExchangeServers Failed", hr, exch->GetErrorInfo().description);
    } else {
      // Bounded by both count and the list's size, so a count larger than the list never indexes
      // past its end.
      for (int32_t i = 0; i < count && i < static_cast<int32_t>(servers.size()); ++i) {
        auto* server = new QTreeWidgetItem(QStringList(QString::fromStdString(servers[static_cast<size_t>(i)])));
        node->addChild(server);
        SetImage(server, "CheckBox");
      }
    }
  } catch (const velmo::ComError& e) {
    LogFailure("ChooseComputers_Expand Exch55ObjectCreation Failed", e);
  }

  hourglass.Release();
  tvwEnterprise->setUpdatesEnabled(true);
}

void frmChooseComputers::tvwEnterprise_NodeClick(QTreeWidgetItem* node) {
  if (!node) return;
  tvwEnterprise->setCurrentItem(node);
  QTreeWidgetItem* parent = node->parent();
  // Only leaves below a domain toggle: the root has no parent, domains have the root as parent,
  // and unfetched domains still have their placeholder.
  if (node->childCount() != 0 || !parent || parent->text(0) == kEnterprise) return;
  // "CheckBox" becomes "CBWithTick"; any other key becomes "CheckBox".
  SetImage(node, ImageKey(node) == "CheckBox" ? "CBWithTick" : "CheckBox");
}

void frmChooseComputers::AddTickedServers() {
  // The dialog closes first, and still closes when there is no favourites list.
  hide();
  if (!favourites_) return;
  std::vector<QTreeWidgetItem*> nodes;
  for (int i = 0; i < tvwEnterprise->topLevelItemCount(); ++i) Walk(tvwEnterprise->topLevelItem(i), nodes);
  for (QTreeWidgetItem* node : nodes) {
    if (ImageKey(node) != "CBWithTick") continue;
    const std::string name = node->text(0).toStdString();
    bool listed = false;
    // Exact, case-sensitive comparison; a name already listed is not inserted again.
    for (const std::string& entry : favourites_->Entries()) listed = listed || entry == name;
    if (!listed) favourites_->InsertEntry(name);
  }
}

void frmChooseComputers::cmdCancel_Click() { hide(); }

// Closing only hides the dialog, which ends the exec in ShowModal.
void frmChooseComputers::reject() { hide(); }

void frmChooseComputers::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    event->accept();
    return;
  }
  // With Cancel focused, Enter goes to QDialog's own handling instead of adding servers.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !cmdCancel->hasFocus()) {
    AddTickedServers();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool frmChooseComputers::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses on the tree itself are handled here; everything else goes to QDialog.
  if (watched == tvwEnterprise && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      AddTickedServers();
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      hide();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void frmChooseComputers::ShowModal() {
  // Application modal; exec returns once the dialog is hidden.
  setWindowModality(Qt::ApplicationModal);
  exec();
}
