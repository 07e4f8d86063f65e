#pragma once

// A tree view with check boxes and radio buttons, as the page tree and the
// unit lists use it.

#include <QByteArray>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QTreeWidget>
#include <QVector>

class TCheckTreeView;

// Check state of a node.
enum TCheckState : quint8 { csUnchecked = 0, csChecked = 1, csGrayed = 2 };
// Check type of a node: no state image, check box, radio button, or a state
// kept by the node itself without a box.
enum TCheckType : quint8 { ctNone = 0, ctCheckBox = 1, ctRadioButton = 2, ctHiddenState = 3 };
// Look of the state images.
enum TCheckFlatness { cfAlwaysFlat, cfAlways3d, cfHotTrack };

// A node of the check tree.  For check boxes and radio buttons the state is
// not stored: it is read back from the state image index (StateIndex), which
// the tree draws in front of the node's text.
class TCheckTreeNode : public QTreeWidgetItem
{
public:
    enum { Type = QTreeWidgetItem::UserType + 140 };

    TCheckTreeNode();
    TCheckTreeNode *clone() const override;

    TCheckTreeView *tree() const;
    TCheckTreeNode *parentNode() const;
    TCheckTreeNode *childNode(int index) const;

    // Check state as read back from the state image (types 1, 2 and 0) or
    // from HiddenState (type 3).
    TCheckState GetCheckState() const;
    void SetCheckState(TCheckState State, bool DoChildren, bool DoParent);
    void SetCheckType(TCheckType Type);
    void SetCheckChildren(bool Value);
    void SetCheckParent(bool Value);
    // Enabling or disabling switches between the normal and the grey images.
    void SetNodeEnabled(bool Value);
    void UpdateChildren(TCheckState State);
    void UpdateParent();
    void UpdateStateImage(bool Hot);
    // Copies the node's data, state image and check settings (not
    // NodeEnabled and HiddenState).
    void Assign(const TCheckTreeNode &Source);

    bool CheckChildren = true;
    TCheckType CheckType = ctCheckBox;
    TCheckState HiddenState = csUnchecked;
    bool NodeEnabled = true;
    bool CheckParent = true;

    // State image index: -1 none, 0 empty, 1..15 the images below.
    int StateIndex = -1;
    // The node's image index; the page trees keep the sheet number here.
    int ImageIndex = -1;

    // Base image of (type, state): 1..3 check box, 4..5 radio, -1 none.
    static int BaseImage(TCheckType type, TCheckState state);
    // State read back from a state image index.
    static TCheckState StateFromIndex(int index);

private:
    void setStateIndex(int index);
    // The siblings a radio node excludes: its parent's children, or the
    // other top-level nodes for a node without a parent.
    QList<TCheckTreeNode *> siblings() const;
};

// Tree view with a check box or radio button per node.  A parent becomes
// checked when all its check-box children are checked, unchecked when none
// is, grayed otherwise; radio nodes exclude their radio siblings.  Clicking
// the state image or pressing space toggles a node.
class TCheckTreeView : public QTreeWidget
{
    Q_OBJECT
public:
    explicit TCheckTreeView(QWidget *parent = nullptr);

    // A new node (no check box yet) under `parent`, or at the top level.
    TCheckTreeNode *CreateNode(TCheckTreeNode *parent = nullptr, const QString &text = QString());
    TCheckTreeNode *nodeFromItem(QTreeWidgetItem *item) const;
    TCheckTreeNode *nodeAtIndex(const QModelIndex &index) const;
    // Every node in tree order (each parent before its children).
    QList<TCheckTreeNode *> allNodes() const;

    bool GetChecked(TCheckTreeNode *Node) const;
    void SetChecked(TCheckTreeNode *Node, bool Value);
    void SetCheckType(TCheckTreeNode *Node, TCheckType Type);
    void ToggleNode(TCheckTreeNode *Node);

    bool GrayedIsChecked = false;
    TCheckFlatness Flatness() const { return m_flatness; }
    void SetFlatness(TCheckFlatness value);
    // The tree's hot tracking; with cfHotTrack the node under the mouse
    // shows the 3-D images.
    bool HotTrack() const { return m_hotTrack; }
    void setHotTrack(bool on);
    // The node under the mouse while hot tracking, or none.
    TCheckTreeNode *HotNode() const;

    // The 16 state images (index 0 empty).
    const QVector<QPixmap> &StateImageList() const { return m_stateImages; }
    void BuildStateImages();
    // Rectangle of the node's state image in viewport coordinates (empty
    // when the node shows none).
    QRect stateIconRect(TCheckTreeNode *node) const;

    // "CheckNodesData": two bytes per node in tree order, the check type and
    // NodeEnabled.  Reading sets them directly, changing no image.
    QByteArray WriteCheckData() const;
    void ReadCheckData(const QByteArray &data);

signals:
    // A node was toggled by the user (click or space).
    void nodeToggled(TCheckTreeNode *node);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class TCheckTreeNode;
    TCheckTreeNode *nodeAtPoint(const QPoint &pos, bool *onStateIcon) const;

    void setHotNode(TCheckTreeNode *node);

    QVector<QPixmap> m_stateImages;
    QPersistentModelIndex m_hotIndex;
    TCheckFlatness m_flatness = cfAlwaysFlat;
    bool m_hotTrack = false;
};
