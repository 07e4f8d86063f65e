// The tree view with check boxes and radio buttons whose states spread to
// children and parents.

#include "workbook/checktreeview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>

namespace {

// Width and height, in pixels, of every state image, of the room the delegate reserves for it, and
// of the hit area that nodeAtPoint tests.
constexpr int kImageSize = 16;

// Draws the state image in front of column 0 and shifts the rest of the
// cell to make room for it.
class StateImageDelegate : public QStyledItemDelegate
{
public:
    // The delegate is parented to the tree, so it lives as long as the view that installs it in
    // its constructor.
    explicit StateImageDelegate(TCheckTreeView *tree)
        : QStyledItemDelegate(tree), m_tree(tree)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // A negative index means no state image at all, so the cell is painted unshifted; index 0
        // still reserves the room but draws nothing, because the empty pixmap is skipped below.
        const int si = stateIndex(index);
        if (si < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem rest = option;
        rest.rect.setLeft(option.rect.left() + kImageSize);
        QStyledItemDelegate::paint(painter, rest, index);
        // The image list is laid out by BuildStateImages: 0 empty, then five images each for the
        // flat, 3-D and disabled looks, so indices 1 to 15.
        const auto &images = m_tree->StateImageList();
        if (si > 0 && si < images.size()) {
            // Centres the 16-pixel image vertically: a 20-pixel row gives top + 2.
            const int top = option.rect.top() + (option.rect.height() - kImageSize) / 2;
            painter->drawPixmap(option.rect.left(), top, images.at(si));
        }
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Widens the hint by the image and keeps the row at least 16 pixels high, so the shifted
        // text is not clipped.
        if (stateIndex(index) >= 0) {
            size.rwidth() += kImageSize;
            size.setHeight(std::max(size.height(), kImageSize));
        }
        return size;
    }

private:
    // Only column 0 of a TCheckTreeNode carries an image; other columns and foreign item types
    // return -1.
    int stateIndex(const QModelIndex &index) const
    {
        if (index.column() != 0)
            return -1;
        const TCheckTreeNode *node = m_tree->nodeAtIndex(index);
        return node ? node->StateIndex : -1;
    }

    TCheckTreeView *m_tree;
};

} // namespace

// ---------------------------------------------------------------- node

TCheckTreeNode::TCheckTreeNode()
    : QTreeWidgetItem(Type)
{
}

// Deep copy: Assign copies the item data and check settings, the two fields Assign leaves out are
// copied here, and each TCheckTreeNode child is cloned recursively; children of other item types
// are not copied.
TCheckTreeNode *TCheckTreeNode::clone() const
{
    auto *copy = new TCheckTreeNode;
    copy->Assign(*this);
    copy->NodeEnabled = NodeEnabled;
    copy->HiddenState = HiddenState;
    for (int i = 0; i < childCount(); ++i)
        if (auto *child = childNode(i))
            copy->addChild(child->clone());
    return copy;
}

TCheckTreeView *TCheckTreeNode::tree() const
{
    // Null when the item is not in a tree or the tree is not a TCheckTreeView, so callers must
    // allow for a missing view.
    return qobject_cast<TCheckTreeView *>(treeWidget());
}

TCheckTreeNode *TCheckTreeNode::parentNode() const
{
    QTreeWidgetItem *p = parent();
    // Items of another type count as no parent, so spreading stops at them.
    return p && p->type() == Type ? static_cast<TCheckTreeNode *>(p) : nullptr;
}

TCheckTreeNode *TCheckTreeNode::childNode(int index) const
{
    QTreeWidgetItem *c = child(index);
    return c && c->type() == Type ? static_cast<TCheckTreeNode *>(c) : nullptr;
}

// Gives the flat image index for a state: check box 1 unchecked, 2 checked, 3 grayed; radio 4 or
// 5. Adding 5 selects the 3-D or hot image and adding 10 the disabled one, so a disabled checked
// box is 12.
int TCheckTreeNode::BaseImage(TCheckType type, TCheckState state)
{
    switch (type) {
    case ctCheckBox:
        return state == csChecked ? 2 : (state == csGrayed ? 3 : 1);
    case ctRadioButton:
        return state == csChecked ? 5 : 4; // a grayed radio shows unchecked
    default:
        return -1;
    }
}

// Inverse of BaseImage across all three looks: 2, 7, 12 are checked boxes, 5, 10, 15 checked
// radios, and 3, 8, 13 grayed boxes.
TCheckState TCheckTreeNode::StateFromIndex(int index)
{
    switch (index) {
    case 2: case 5: case 7: case 10: case 12: case 15:
        return csChecked;
    case 3: case 8: case 13:
        return csGrayed;
    case -1: case 0: case 1: case 4: case 6: case 9: case 11: case 14:
        return csUnchecked;
    default:
        return csGrayed; // outside -1 .. 15
    }
}

TCheckState TCheckTreeNode::GetCheckState() const
{
    // A hidden-state node has no image (index -1), so its state is kept in HiddenState instead.
    if (CheckType == ctHiddenState)
        return HiddenState;
    return StateFromIndex(StateIndex);
}

void TCheckTreeNode::setStateIndex(int index)
{
    // Skipping an unchanged index avoids needless repaints.
    if (StateIndex == index)
        return;
    StateIndex = index;
    // Tell the view the cell changed so it repaints (and re-measures).
    emitDataChanged();
}

// Top-level nodes have no parent item, so their siblings are the tree's top-level items; only
// TCheckTreeNode items are returned, the node itself included.
QList<TCheckTreeNode *> TCheckTreeNode::siblings() const
{
    QList<TCheckTreeNode *> result;
    if (QTreeWidgetItem *p = parent()) {
        for (int i = 0; i < p->childCount(); ++i)
            if (p->child(i)->type() == Type)
                result << static_cast<TCheckTreeNode *>(p->child(i));
    } else if (QTreeWidget *w = treeWidget()) {
        for (int i = 0; i < w->topLevelItemCount(); ++i)
            if (w->topLevelItem(i)->type() == Type)
                result << static_cast<TCheckTreeNode *>(w->topLevelItem(i));
    }
    return result;
}

void TCheckTreeNode::SetCheckState(TCheckState State, bool DoChildren, bool DoParent)
{
    TCheckTreeView *view = tree();
    // Only check boxes and radios get an image; for other types b is -1 and StateIndex is left as
    // it is.
    const int b = BaseImage(CheckType, State);
    if (b > 0) {
        // Disabled takes precedence over the 3-D look: a disabled node always uses base + 10.
        if (NodeEnabled)
            setStateIndex(b + (view && view->Flatness() == cfAlways3d ? 5 : 0));
        else
            setStateIndex(b + 10);
    }
    // For an enabled node in a non-3-D look this re-picks the image, adding 5 when the node is
    // under the mouse.
    UpdateStateImage(view && view->HotNode() == this);
    if (CheckType == ctHiddenState)
        HiddenState = State;
    // Checking a radio unchecks every sibling radio without spreading, so at most one radio per
    // sibling group stays checked.
    if (CheckType == ctRadioButton && State == csChecked) {
        for (TCheckTreeNode *sibling : siblings())
            if (sibling != this && sibling->CheckType == ctRadioButton)
                sibling->SetCheckState(csUnchecked, false, false);
    }
    if (DoChildren)
        UpdateChildren(State);
    if (DoParent)
        UpdateParent();
}

void TCheckTreeNode::UpdateChildren(TCheckState State)
{
    // A grayed state is never pushed down, since it only summarises mixed children.
    if ((CheckType != ctCheckBox && CheckType != ctHiddenState) || !CheckChildren
        || State == csGrayed)
        return;
    TCheckTreeNode *lastDisabled = nullptr;
    for (int i = 0; i < childCount(); ++i) {
        TCheckTreeNode *child = childNode(i);
        if (!child)
            continue;
        // Children are set with DoParent false so the parent is not recomputed once per child.
        if (child->NodeEnabled)
            child->SetCheckState(State, true, false);
        else
            lastDisabled = child;
    }
    // A disabled child kept its state: re-evaluate this node from its children.
    if (lastDisabled)
        lastDisabled->UpdateParent();
}

void TCheckTreeNode::UpdateParent()
{
    // The flag tested is this child's CheckParent, not the parent's.
    if ((CheckType != ctCheckBox && CheckType != ctHiddenState) || !CheckParent)
        return;
    TCheckTreeNode *p = parentNode();
    if (!p)
        return;
    bool allChecked = true;
    bool allUnchecked = true;
    // The loop stops once both flags are false, because the result is then grayed whatever the
    // remaining children hold.
    for (int i = 0; i < p->childCount() && (allChecked || allUnchecked); ++i) {
        const TCheckTreeNode *child = p->childNode(i);
        // Radio and ctNone children are ignored when the parent's state is summed up.
        if (!child || (child->CheckType != ctCheckBox && child->CheckType != ctHiddenState))
            continue;
        switch (child->GetCheckState()) {
        case csUnchecked: allChecked = false; break;
        case csChecked: allUnchecked = false; break;
        case csGrayed: allChecked = allUnchecked = false; break;
        }
    }
    // Spreads on upwards only (DoChildren false), so the parent's new state is not pushed back
    // down over its children.
    p->SetCheckState(allChecked ? csChecked : (allUnchecked ? csUnchecked : csGrayed), false,
                     true);
}

void TCheckTreeNode::SetCheckType(TCheckType Type)
{
    if (CheckType == Type)
        return;
    // The type is stored before the switch, so the GetCheckState calls below already see the new
    // type.
    CheckType = Type;
    switch (Type) {
    case ctNone:
        setStateIndex(-1);
        break;
    case ctHiddenState:
        HiddenState = GetCheckState();
        setStateIndex(-1);
        break;
    case ctCheckBox:
    case ctRadioButton:
        // Re-applying the state draws the image for the new type and spreads the state both ways.
        SetCheckState(GetCheckState(), true, true);
        break;
    }
}

void TCheckTreeNode::SetCheckChildren(bool Value)
{
    if (CheckChildren == Value)
        return;
    CheckChildren = Value;
    UpdateChildren(GetCheckState());
}

void TCheckTreeNode::SetCheckParent(bool Value)
{
    if (CheckParent == Value)
        return;
    CheckParent = Value;
    UpdateParent();
}

void TCheckTreeNode::SetNodeEnabled(bool Value)
{
    if (NodeEnabled == Value)
        return;
    NodeEnabled = Value;
    // Re-applying the current state switches between the disabled (+10) and normal images without
    // spreading.
    SetCheckState(GetCheckState(), false, false);
}

void TCheckTreeNode::UpdateStateImage(bool Hot)
{
    if (CheckType != ctCheckBox && CheckType != ctRadioButton)
        return;
    if (!NodeEnabled)
        return;
    TCheckTreeView *view = tree();
    // In the 3-D look the image is already fixed at base + 5, so hovering changes nothing.
    if (view && view->Flatness() == cfAlways3d)
        return;
    setStateIndex(BaseImage(CheckType, GetCheckState()) + (Hot ? 5 : 0));
}

void TCheckTreeNode::Assign(const TCheckTreeNode &Source)
{
    // Copies the item's data and flags but not its children; the remaining fields are set one by
    // one below.
    QTreeWidgetItem::operator=(Source);
    ImageIndex = Source.ImageIndex;
    setStateIndex(Source.StateIndex);
    // Set directly rather than through SetCheckType, so the copied StateIndex is not re-derived.
    CheckType = Source.CheckType;
    SetCheckChildren(Source.CheckChildren);
    SetCheckParent(Source.CheckParent);
}

// ---------------------------------------------------------------- view

TCheckTreeView::TCheckTreeView(QWidget *parent)
    : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setItemDelegate(new StateImageDelegate(this));
    BuildStateImages();
}

TCheckTreeNode *TCheckTreeView::CreateNode(TCheckTreeNode *parent, const QString &text)
{
    auto *node = new TCheckTreeNode;
    node->setText(0, text);
    // Set directly, so no image is drawn and nothing spreads until a type is given.
    node->CheckType = ctNone; // no box until a caller gives it a type
    node->CheckChildren = true;
    node->CheckParent = true;
    if (parent)
        parent->addChild(node);
    else
        addTopLevelItem(node);
    return node;
}

TCheckTreeNode *TCheckTreeView::nodeFromItem(QTreeWidgetItem *item) const
{
    return item && item->type() == TCheckTreeNode::Type ? static_cast<TCheckTreeNode *>(item)
                                                        : nullptr;
}

TCheckTreeNode *TCheckTreeView::nodeAtIndex(const QModelIndex &index) const
{
    return nodeFromItem(itemFromIndex(index));
}

QList<TCheckTreeNode *> TCheckTreeView::allNodes() const
{
    QList<TCheckTreeNode *> result;
    for (QTreeWidgetItemIterator it(const_cast<TCheckTreeView *>(this)); *it; ++it)
        if (TCheckTreeNode *node = nodeFromItem(*it))
            result << node;
    return result;
}

bool TCheckTreeView::GetChecked(TCheckTreeNode *Node) const
{
    if (!Node)
        return false;
    const TCheckState state = Node->GetCheckState();
    if (state == csChecked)
        return true;
    // A grayed node counts as checked only when GrayedIsChecked is set and it is a check box or a
    // hidden-state node.
    return state == csGrayed && GrayedIsChecked
        && (Node->CheckType == ctCheckBox || Node->CheckType == ctHiddenState);
}

void TCheckTreeView::SetChecked(TCheckTreeNode *Node, bool Value)
{
    if (!Node)
        return;
    const TCheckState target = Value ? csChecked : csUnchecked;
    // Returning early avoids spreading when the state is already right.
    if (Node->GetCheckState() == target)
        return;
    Node->SetCheckState(target, true, true);
}

void TCheckTreeView::SetCheckType(TCheckTreeNode *Node, TCheckType Type)
{
    if (Node)
        Node->SetCheckType(Type);
}

void TCheckTreeView::ToggleNode(TCheckTreeNode *Node)
{
    if (!Node || !Node->NodeEnabled)
        return;
    switch (Node->CheckType) {
    case ctCheckBox: {
        const TCheckState before = Node->GetCheckState();
        if (before == csChecked) {
            Node->SetCheckState(csUnchecked, true, true);
        } else {
            Node->SetCheckState(csChecked, true, true);
            // A grayed node kept grayed by disabled children goes to unchecked.
            if (Node->GetCheckState() == before)
                Node->SetCheckState(csUnchecked, true, true);
        }
        break;
    }
    case ctRadioButton:
        // Checking a radio also unchecks its sibling radios.
        SetChecked(Node, true);
        break;
    default:
        return;
    }
    // Emitted for every enabled check box or radio that is toggled, even when the radio was
    // already checked.
    emit nodeToggled(Node);
}

void TCheckTreeView::SetFlatness(TCheckFlatness value)
{
    if (m_flatness == value)
        return;
    m_flatness = value;
    // Each node is redrawn with its current state so it picks the image set of the new look.
    for (TCheckTreeNode *node : allNodes())
        node->SetCheckState(node->GetCheckState(), false, false);
    viewport()->update();
}

void TCheckTreeView::setHotTrack(bool on)
{
    m_hotTrack = on;
    // Turning hot tracking off leaves mouse tracking as it was.
    setMouseTracking(on || hasMouseTracking());
}

TCheckTreeNode *TCheckTreeView::HotNode() const
{
    // A persistent index becomes invalid when its item is removed, so a deleted node is never
    // returned.
    return m_hotIndex.isValid() ? nodeAtIndex(m_hotIndex) : nullptr;
}

void TCheckTreeView::setHotNode(TCheckTreeNode *node)
{
    m_hotIndex = node ? QPersistentModelIndex(indexFromItem(node, 0)) : QPersistentModelIndex();
}

void TCheckTreeView::BuildStateImages()
{
    m_stateImages.clear();
    QPixmap empty(kImageSize, kImageSize);
    empty.fill(Qt::transparent);
    m_stateImages << empty; // index 0

    // Looks: flat, 3-D (drawn raised and hovered), disabled.
    enum Look { Flat, ThreeD, Disabled };
    // The order of looks and images here sets the index layout that BaseImage and StateFromIndex
    // rely on: 1 + 3 × 5 = 16 pixmaps.
    for (Look look : {Flat, ThreeD, Disabled}) {
        struct Image {
            QStyle::PrimitiveElement element;
            QStyle::State state;
        } images[] = {
            {QStyle::PE_IndicatorCheckBox, QStyle::State_Off},
            {QStyle::PE_IndicatorCheckBox, QStyle::State_On},
            {QStyle::PE_IndicatorCheckBox, QStyle::State_NoChange},
            {QStyle::PE_IndicatorRadioButton, QStyle::State_Off},
            {QStyle::PE_IndicatorRadioButton, QStyle::State_On},
        };
        for (const Image &image : images) {
            QPixmap pixmap(kImageSize, kImageSize);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            QStyleOptionButton option;
            option.initFrom(this);
            // A 13-pixel indicator inset by 2 pixels inside the 16-pixel image.
            option.rect = QRect(2, 2, 13, 13);
            option.state = image.state;
            if (look != Disabled)
                option.state |= QStyle::State_Enabled;
            else
                option.state &= ~QStyle::State_Enabled;
            if (look == ThreeD)
                option.state |= QStyle::State_Raised | QStyle::State_MouseOver;
            style()->drawPrimitive(image.element, &option, &painter, this);
            painter.end();
            m_stateImages << pixmap;
        }
    }
}

QRect TCheckTreeView::stateIconRect(TCheckTreeNode *node) const
{
    if (!node || node->StateIndex < 0)
        return {};
    const QRect cell = visualRect(indexFromItem(node, 0));
    if (!cell.isValid())
        return {};
    // Uses the same vertical centring as the delegate's paint, so the rectangle matches the drawn
    // image.
    return QRect(cell.left(), cell.top() + (cell.height() - kImageSize) / 2, kImageSize,
                 kImageSize);
}

TCheckTreeNode *TCheckTreeView::nodeAtPoint(const QPoint &pos, bool *onStateIcon) const
{
    TCheckTreeNode *node = nodeFromItem(itemAt(pos));
    if (onStateIcon) {
        *onStateIcon = false;
        if (node && node->StateIndex >= 0) {
            const QRect cell = visualRect(indexFromItem(node, 0));
            *onStateIcon = pos.x() >= cell.left() && pos.x() < cell.left() + kImageSize
                && pos.y() >= cell.top() && pos.y() <= cell.bottom();
        }
    }
    return node;
}

void TCheckTreeView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        bool onIcon = false;
        TCheckTreeNode *node = nodeAtPoint(event->position().toPoint(), &onIcon);
        // The event is still passed on below, so a click on the image also selects the node.
        if (node && onIcon)
            ToggleNode(node);
    }
    QTreeWidget::mousePressEvent(event);
}

void TCheckTreeView::mouseMoveEvent(QMouseEvent *event)
{
    // Hover images are switched only in the hot-track look with hot tracking on.
    if (m_hotTrack && m_flatness == cfHotTrack) {
        TCheckTreeNode *node = nodeFromItem(itemAt(event->position().toPoint()));
        TCheckTreeNode *hot = HotNode();
        if (node != hot) {
            if (hot)
                hot->UpdateStateImage(false);
            if (node)
                node->UpdateStateImage(true);
            setHotNode(node);
        }
    }
    QTreeWidget::mouseMoveEvent(event);
}

void TCheckTreeView::leaveEvent(QEvent *event)
{
    // The hot image is cleared whatever the look, as the mouse has left the view.
    if (TCheckTreeNode *hot = HotNode())
        hot->UpdateStateImage(false);
    setHotNode(nullptr);
    QTreeWidget::leaveEvent(event);
}

void TCheckTreeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        bool onIcon = false;
        nodeAtPoint(event->position().toPoint(), &onIcon);
        if (onIcon) {
            event->accept(); // no expand or collapse from the state image
            return;
        }
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void TCheckTreeView::keyPressEvent(QKeyEvent *event)
{
    // Space without modifiers toggles the current node and is consumed even when there is no
    // current node.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        ToggleNode(nodeFromItem(currentItem()));
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

QByteArray TCheckTreeView::WriteCheckData() const
{
    QByteArray data;
    // Two bytes per node in iterator pre-order: the check type and an enabled flag (1 or 0).
    for (const TCheckTreeNode *node : allNodes()) {
        data.append(char(node->CheckType));
        data.append(char(node->NodeEnabled ? 1 : 0));
    }
    return data;
}

void TCheckTreeView::ReadCheckData(const QByteArray &data)
{
    const QList<TCheckTreeNode *> nodes = allNodes();
    // Pairs are applied to nodes in the same pre-order; the shorter of the node list and the data
    // ends the loop.
    for (int i = 0; i < nodes.size() && 2 * i + 1 < data.size(); ++i) {
        // The fields are set directly, so images and spreading are not recomputed here.
        nodes[i]->CheckType = TCheckType(quint8(data.at(2 * i)));
        nodes[i]->NodeEnabled = data.at(2 * i + 1) != 0;
    }
}
