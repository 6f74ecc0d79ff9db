// The site tree of one Exchange server.
#include "modExchTree.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVariant>

#include <exception>

#include "ComError.h"
#include "Directory.h"
#include "Mdifrm.h"
#include "WaitCursor.h"
#include "frmAutoFormat.h"
#include "frmExch.h"
#include "modExch.h"
#include "modGlobals.h"

namespace {

constexpr const char* kImagesProperty = "velmoTreeImages";

const ImageList* BoundImages(const QTreeWidget& tree) {
  const QVariant v = tree.property(kImagesProperty);
  return v.isValid() ? static_cast<const ImageList*>(v.value<const void*>()) : nullptr;
}

QTreeWidgetItem* Find(QTreeWidgetItem* node, const QString& key) {
  if (node->data(0, kNodeKeyRole).toString() == key) return node;
  for (int i = 0; i < node->childCount(); ++i)
    if (QTreeWidgetItem* hit = Find(node->child(i), key)) return hit;
  return nullptr;
}

// The name with every "cn=" taken out (as typed, case-sensitive).
std::string WithoutCn(std::string name) {
  for (auto at = name.find("cn="); at != std::string::npos; at = name.find("cn=", at)) name.erase(at, 3);
  return name;
}

// Adds a child whose key is the parent's key + "/" + its relative name.
QTreeWidgetItem* AddChild(QTreeWidget& tree, QTreeWidgetItem* parent, const std::string& relativeName,
                          const std::string& text, const std::string& image) {
  return AddTreeNode(tree, parent, NodeKey(parent) + "/" + relativeName, text, image);
}

// Puts a placeholder back as the node's first child (before any fixed
// child, as the site's Configuration) and closes the node, so that its
// next expansion reads its containers.
void PutPlaceholderBack(QTreeWidget& tree, QTreeWidgetItem* node, const std::string& key, const std::string& text,
                        const std::string& image) {
  AddTreeNode(tree, node, key, text, image);
  node->insertChild(0, node->takeChild(node->childCount() - 1));
  node->setExpanded(false);
}

std::string UnreadContainersText(const std::string& name, const velmo::ComError& failure) {
  return "The containers of '" + name + "' could not be read: " + velmo::NumberText(failure.Number()) + ":" +
         failure.Description() + " Expand it again to read them.";
}

// The key of a placeholder not used yet in the tree, numbered from n on (a
// second server's branch in the custom report window's tree goes on past
// the first's).
std::string FreePlaceholderKey(const QTreeWidget& tree, int& n) {
  while (FindTreeNode(tree, "Childnodetext" + std::to_string(n))) ++n;
  return "Childnodetext" + std::to_string(n++);
}

// The site's recipient containers as listed, each with its placeholder;
// its Configuration is a fixed node of the tree. The container nodes are
// handed back as they are added.
void AddSiteContainers(QTreeWidget& tree, QTreeWidgetItem* site, const std::vector<velmo::ads::DirObjectPtr>& children,
                       std::vector<QTreeWidgetItem*>& added) {
  int n = 1;
  for (const auto& child : children) {
    const std::string name = child->Name();
    if (name == "cn=Configuration") continue;
    QTreeWidgetItem* node = AddContainerNode(tree, site, NodeKey(site), name);
    added.push_back(node);
    AddTreeNode(tree, node, FreePlaceholderKey(tree, n), "Childnodetext", "Recipients");
  }
}

// A site whose containers could not be read as the tree was built (its
// bind or its listing failed for any reason but absence) stays closed with
// a placeholder, as a container has, and the status text says so:
// expanding it again reads the containers (ExpandContainerNode).
void LeaveSiteUnread(QTreeWidget& tree, QTreeWidgetItem* site, const std::string& name,
                     const velmo::ComError& failure) {
  int n = 1;
  PutPlaceholderBack(tree, site, FreePlaceholderKey(tree, n), "Childnodetext", "Recipients");
  SetStatusText(UnreadContainersText(name, failure));
}

}  // namespace

void BindTreeImages(QTreeWidget& tree, const ImageList* images) {
  tree.setProperty(kImagesProperty, QVariant::fromValue(static_cast<const void*>(images)));
}

QTreeWidgetItem* AddTreeNode(QTreeWidget& tree, QTreeWidgetItem* parent, const std::string& key,
                             const std::string& text, const std::string& image) {
  if (FindTreeNode(tree, key)) throw velmo::ComError(velmo::Hr(0x800A8B12), "Key is not unique in collection");
  auto* node = new QTreeWidgetItem();
  node->setText(0, QString::fromStdString(text));
  node->setData(0, kNodeKeyRole, QString::fromStdString(key));
  node->setData(0, kNodeImageRole, QString::fromStdString(image));
  if (const ImageList* images = BoundImages(tree)) node->setIcon(0, images->Item(image));
  if (parent)
    parent->addChild(node);
  else
    tree.addTopLevelItem(node);
  return node;
}

QTreeWidgetItem* AddContainerNode(QTreeWidget& tree, QTreeWidgetItem* parent, const std::string& parentKey,
                                  const std::string& childName) {
  const std::string name = WithoutCn(childName);
  return AddTreeNode(tree, parent, parentKey + "/cn=" + name, velmo::ads::NameShown(name), "Recipients");
}

bool AwaitsExpansion(const QTreeWidgetItem* node) {
  return node && node->childCount() > 0 && NodeText(node->child(0)).find("Childnodetext") != std::string::npos;
}

std::vector<QTreeWidgetItem*> ExpandContainerNode(QTreeWidget& tree, QTreeWidgetItem* node, const std::string& server,
                                                  const std::string& user, const std::string& password,
                                                  const PlaceholderKey& placeholderKey, DirectoryWait* callersWait) {
  std::vector<QTreeWidgetItem*> added;
  if (!AwaitsExpansion(node)) return added;
  if (tree.currentItem() == node->child(0)) tree.setCurrentItem(node);
  // The placeholder is put back when the reading is given up, so that the
  // next expansion reads again.
  const QTreeWidgetItem* placeholder = node->child(0);
  const std::string heldKey = NodeKey(placeholder), heldText = NodeText(placeholder),
                    heldImage = NodeImage(placeholder);
  delete node->takeChild(0);
  velmo::ui::WaitCursor hourglass;
  const std::string key = NodeKey(node);
  const std::string path = "LDAP://" + server + "/" + key;
  const std::string name = NodeText(node);
  std::vector<velmo::ads::DirObjectPtr> children;
  // A text of an earlier reading that stopped goes as this one begins.
  ClearStoppedStatusText();
  DirectoryWait ownWait;
  DirectoryWait& wait = callersWait ? *callersWait : ownWait;
  wait.Run("Reading the containers of '" + name + "'; Esc stops waiting.", [&] {
    try {
      auto container = user.empty() ? velmo::ads::GetObject(path) : velmo::ads::OpenDSObject(path, user, password, 0);
      container->SetFilter({"Container"});
      children = container->Children();
    } catch (const velmo::ComError&) {
      throw;
    } catch (const std::exception&) {
      // Read as far as it went.
    }
  });
  // A reading that failed for any reason but absence (the container gone,
  // or not for this account to list: it has no sub-containers to show)
  // is told, and the next expansion reads again.
  const auto& failure = wait.Failure();
  const bool failed = failure && !velmo::ads::ShowsAbsence(failure->Number());
  if (wait.Escaped() || wait.Signalled() || failed) {
    PutPlaceholderBack(tree, node, heldKey, heldText, heldImage);
    if (wait.Escaped()) SetStatusText("Stopped reading the containers of '" + name + "'.");
    if (failed) SetStatusText(UnreadContainersText(name, *failure));
    return added;
  }
  try {
    // The site node awaits expansion only when its containers could not be
    // read as the tree was built: they are added as the tree adds them.
    if (NodeImage(node) == "Site") {
      AddSiteContainers(tree, node, children, added);
      return added;
    }
    int n = 1;
    for (const auto& child : children) {
      QTreeWidgetItem* container = AddContainerNode(tree, node, key, child->Name());
      added.push_back(container);
      if (placeholderKey)
        AddTreeNode(tree, container, placeholderKey(key, n), "Childnodetext" + std::to_string(n), "Recipients");
      ++n;
    }
  } catch (const std::exception&) {
    // The node keeps the children read so far.
  }
  return added;
}

std::string NodeKey(const QTreeWidgetItem* node) {
  return node ? node->data(0, kNodeKeyRole).toString().toStdString() : std::string();
}

std::string NodeImage(const QTreeWidgetItem* node) {
  return node ? node->data(0, kNodeImageRole).toString().toStdString() : std::string();
}

std::string NodeText(const QTreeWidgetItem* node) { return node ? node->text(0).toStdString() : std::string(); }

QTreeWidgetItem* FindTreeNode(const QTreeWidget& tree, const std::string& key) {
  const QString qkey = QString::fromStdString(key);
  for (int i = 0; i < tree.topLevelItemCount(); ++i)
    if (QTreeWidgetItem* hit = Find(tree.topLevelItem(i), qkey)) return hit;
  return nullptr;
}

bool IsFirstTreeNode(const QTreeWidgetItem* node) {
  return node && !node->parent() && node->treeWidget() && node->treeWidget()->topLevelItem(0) == node;
}

void BuildTree(QTreeWidget& tree, short Mode, const std::string& Org, const std::string& Site,
               const std::string& Server, const std::string& User, const std::string& Password) {
  QTreeWidgetItem* org = AddTreeNode(tree, nullptr, "o=" + Org, Org, "Organization");
  org->setExpanded(true);
  tree.setCurrentItem(org);

  QTreeWidgetItem* site = AddChild(tree, org, "ou=" + Site, Site, "Site");
  site->setExpanded(true);
  QTreeWidgetItem* configuration = AddChild(tree, site, "cn=Configuration", "Configuration", "Configuration");
  configuration->setExpanded(true);
  AddChild(tree, configuration, "cn=Connections", "Connections", "Connections");
  AddChild(tree, configuration, "cn=Protocols", "Protocols", "Protocols");
  QTreeWidgetItem* servers = AddChild(tree, configuration, "cn=Servers", "Servers", "Servers");
  servers->setExpanded(true);
  QTreeWidgetItem* server = AddChild(tree, servers, "cn=" + Server, Server, "Server");
  server->setExpanded(true);
  AddChild(tree, server, "cn=Microsoft Private MDB", "Private Information Store", "PrivateIS");
  AddChild(tree, server, "cn=Protocols", "Protocols", "Protocols");
  AddChild(tree, server, "cn=Microsoft Public MDB", "Public Information Store", "PublicIS");
  AddChild(tree, server, "cn=Server Recipients", "Server Recipients", "Recipients");
  AddChild(tree, server, "cn=Microsoft MTA", "Message Transfer Agent", "MTA");
  AddChild(tree, server, "cn=Microsoft System Attendant", "System Attendant", "SA");

  if (Mode == 2) {
    AddChild(tree, site, "Recipients", "Recipients", "Recipients");
    return;
  }

  const std::string path = "LDAP://" + Server + "/ou=" + Site + ",o=" + Org;
  velmo::ads::DirObjectPtr container;
  try {
    container = User.empty() ? velmo::ads::GetObject(path) : velmo::ads::OpenDSObject(path, User, Password, 0);
  } catch (const velmo::ComError& e) {
    LogFailure("BuildTree - Getting Recipients container" + path, e);
    // A site that is not there, or not for this account to read, has no
    // containers to show; any other failure is told as a failed listing.
    if (!velmo::ads::ShowsAbsence(e.Number())) LeaveSiteUnread(tree, site, Site, e);
    return;
  }
  container->SetFilter({"Container"});
  std::vector<velmo::ads::DirObjectPtr> children;
  try {
    children = container->Children();
  } catch (const velmo::ComError& e) {
    // The same for a listing that failed for any reason but absence (the
    // site gone, or not for this account to list).
    if (!velmo::ads::ShowsAbsence(e.Number())) LeaveSiteUnread(tree, site, Site, e);
    throw;  // the caller logs it
  }
  std::vector<QTreeWidgetItem*> added;
  AddSiteContainers(tree, site, children, added);
}

void BuildTree(short Mode, const std::string& Org, const std::string& Site, const std::string& Server,
               const std::string& User, const std::string& Password) {
  auto* window = dynamic_cast<frmExch*>(NewestExchWindow());
  if (!window) return;
  BuildTree(*window->tvwServers, Mode, Org, Site, Server, User, Password);
}
