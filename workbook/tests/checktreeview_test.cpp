// Tests of the check tree view: state images, check types and how states
// spread.

#include "workbook/checktreeview.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// root (check box) with children a, b, c (check boxes).
struct Family {
    // The node pointers below are created through this view and used only while the fixture lives.
    TCheckTreeView tree;
    TCheckTreeNode *root, *a, *b, *c;

    // Root is created first so the three children can name it as their parent. The type is set
    // afterwards because CreateNode gives every node ctNone. Setting ctCheckBox then shows each
    // node as unchecked, with StateIndex 1.
    Family()
    {
        root = tree.CreateNode(nullptr, QStringLiteral("root"));
        a = tree.CreateNode(root, QStringLiteral("a"));
        b = tree.CreateNode(root, QStringLiteral("b"));
        c = tree.CreateNode(root, QStringLiteral("c"));
        for (auto *n : {root, a, b, c})
            tree.SetCheckType(n, ctCheckBox);
    }
};

} // namespace

// Flat check boxes use images 1 to 3 and flat radios use 4 and 5; a grayed radio shows 4, the same
// as unchecked. Always-3d adds 5, so a checked box goes from 2 to 7 and a checked radio from 5 to
// 10. Hot tracking with no hot node stays flat. A disabled node adds 10 to its flat image whatever
// the flatness, so a disabled grayed box is 13 in 3d too. No box gives -1.
TEST(TCheckTreeView, StateImageNumbers)
{
    const struct {
        TCheckType type;
        TCheckState state;
        bool enabled;
        TCheckFlatness flatness;
        int index;
    } cases[] = {
        {ctCheckBox, csUnchecked, true, cfAlwaysFlat, 1},
        {ctCheckBox, csChecked, true, cfAlwaysFlat, 2},
        {ctCheckBox, csGrayed, true, cfAlwaysFlat, 3},
        {ctRadioButton, csUnchecked, true, cfAlwaysFlat, 4},
        {ctRadioButton, csChecked, true, cfAlwaysFlat, 5},
        {ctRadioButton, csGrayed, true, cfAlwaysFlat, 4},
        {ctCheckBox, csChecked, true, cfAlways3d, 7},
        {ctRadioButton, csChecked, true, cfAlways3d, 10},
        {ctCheckBox, csGrayed, true, cfHotTrack, 3},
        {ctCheckBox, csUnchecked, false, cfAlwaysFlat, 11},
        {ctCheckBox, csGrayed, false, cfAlways3d, 13},
        {ctRadioButton, csChecked, false, cfAlwaysFlat, 15},
        {ctNone, csChecked, true, cfAlwaysFlat, -1},
        {ctHiddenState, csChecked, true, cfAlwaysFlat, -1},
    };
    // Each case builds its own view, so flatness and node flags never carry over from the row
    // before.
    for (const auto &c : cases) {
        TCheckTreeView tree;
        // Flatness is set before the node exists, so the image that SetCheckType computes already
        // uses it.
        tree.SetFlatness(c.flatness);
        TCheckTreeNode *n = tree.CreateNode(nullptr, QStringLiteral("n"));
        // The enabled flag is written directly and before the type, so the first image chosen is
        // already the disabled one where the case asks for it.
        n->NodeEnabled = c.enabled;
        tree.SetCheckType(n, c.type);
        n->SetCheckState(c.state, false, false);
        EXPECT_EQ(n->StateIndex, c.index) << int(c.type) << "/" << int(c.state) << "/" << c.enabled;
        // A radio button has no grayed state: asking for grayed leaves it unchecked, and unchecked
        // is what it reads back.
        const TCheckState expected =
            c.type == ctRadioButton && c.state == csGrayed ? csUnchecked : c.state;
        // A node without a box is checked only for its -1 image above.
        if (c.type != ctNone) {
            EXPECT_EQ(n->GetCheckState(), expected) << int(c.type) << "/" << int(c.state);
        }
    }

    // StateFromIndex reads a state back from any image number. -1 and 0 read as unchecked, while
    // numbers outside the image range, such as -2, 16 or 99, read as grayed.
    const int checked[] = {2, 5, 7, 10, 12, 15};
    const int grayed[] = {3, 8, 13, -2, 16, 99};
    const int unchecked[] = {-1, 0, 1, 4, 6, 9, 11, 14};
    for (int i : checked)
        EXPECT_EQ(TCheckTreeNode::StateFromIndex(i), csChecked) << i;
    for (int i : grayed)
        EXPECT_EQ(TCheckTreeNode::StateFromIndex(i), csGrayed) << i;
    for (int i : unchecked)
        EXPECT_EQ(TCheckTreeNode::StateFromIndex(i), csUnchecked) << i;
}

// A new node shows no box until SetCheckType is called, and it starts with all three flags on.
TEST(TCheckTreeView, NewNodesHaveNoBoxUntilGivenAType)
{
    TCheckTreeView tree;
    TCheckTreeNode *n = tree.CreateNode(nullptr, QStringLiteral("n"));
    EXPECT_EQ(n->CheckType, ctNone);
    EXPECT_EQ(n->StateIndex, -1);
    EXPECT_TRUE(n->CheckChildren && n->CheckParent && n->NodeEnabled);
    tree.SetCheckType(n, ctCheckBox);
    EXPECT_EQ(n->StateIndex, 1);
    // The checked box now shows image 2. The next step shows that the hidden type reports its own
    // HiddenState, not the state of the image.
    tree.SetChecked(n, true);
    // Type 3 keeps its former hidden state and shows no image.
    n->HiddenState = csGrayed;
    tree.SetCheckType(n, ctHiddenState);
    EXPECT_EQ(n->StateIndex, -1);
    EXPECT_EQ(n->GetCheckState(), csGrayed);
    // Back to a box: the state is read from the (absent) image: unchecked.
    tree.SetCheckType(n, ctCheckBox);
    EXPECT_EQ(n->StateIndex, 1);
}

TEST(TCheckTreeView, PropagatesDownAndUp)
{
    Family f;
    f.tree.SetChecked(f.a, true);
    // With two of the three children checked, root is grayed with image 3; checking the third
    // makes root checked.
    f.tree.SetChecked(f.b, true);
    EXPECT_EQ(f.root->GetCheckState(), csGrayed);
    EXPECT_EQ(f.root->StateIndex, 3);
    f.tree.SetChecked(f.c, true);
    EXPECT_EQ(f.root->GetCheckState(), csChecked);

    // Unchecking the parent unchecks all three children.
    f.tree.SetChecked(f.root, false);
    for (auto *n : {f.a, f.b, f.c})
        EXPECT_EQ(n->GetCheckState(), csUnchecked);

    // A deeper level: ticking the top ticks every enabled descendant.
    TCheckTreeNode *grandchild = f.tree.CreateNode(f.a, QStringLiteral("a1"));
    f.tree.SetCheckType(grandchild, ctCheckBox);
    f.tree.SetChecked(f.root, true);
    EXPECT_EQ(grandchild->GetCheckState(), csChecked);
    // Unchecking a's only child leaves a unchecked. Root becomes grayed because b and c are still
    // checked.
    f.tree.SetChecked(grandchild, false);
    EXPECT_EQ(f.a->GetCheckState(), csUnchecked);
    EXPECT_EQ(f.root->GetCheckState(), csGrayed);

    // A node that does not report to its parent.
    f.tree.SetChecked(f.root, false);
    // With CheckParent off, b's change does not reach root, which stays unchecked.
    f.b->SetCheckParent(false);
    f.tree.SetChecked(f.b, true);
    EXPECT_EQ(f.root->GetCheckState(), csUnchecked);
}

TEST(TCheckTreeView, GrayedCountsAsCheckedOnlyWhenAsked)
{
    Family f;
    f.tree.SetChecked(f.a, true);
    ASSERT_EQ(f.root->GetCheckState(), csGrayed);
    // A grayed root reads as not checked until GrayedIsChecked is set on the view.
    EXPECT_FALSE(f.tree.GetChecked(f.root));
    f.tree.GrayedIsChecked = true;
    EXPECT_TRUE(f.tree.GetChecked(f.root));
}

TEST(TCheckTreeView, ToggleWithDisabledChildEndsUnchecked)
{
    Family f;
    f.tree.SetChecked(f.a, true);
    // SetNodeEnabled recomputes the image: a disabled, unchecked, flat box is 11.
    f.c->SetNodeEnabled(false);
    EXPECT_EQ(f.c->StateIndex, 11);
    ASSERT_EQ(f.root->GetCheckState(), csGrayed);
    f.tree.ToggleNode(f.root); // tries checked, stays grayed, ends unchecked
    // c cannot follow a check, so root ends unchecked and the toggle also clears a.
    EXPECT_EQ(f.root->GetCheckState(), csUnchecked);
    EXPECT_EQ(f.a->GetCheckState(), csUnchecked);
    EXPECT_EQ(f.c->GetCheckState(), csUnchecked);
    f.tree.ToggleNode(f.c); // disabled: nothing
    EXPECT_EQ(f.c->GetCheckState(), csUnchecked);
}

TEST(TCheckTreeView, RadioNodesExcludeRadioSiblings)
{
    Family f;
    TCheckTreeNode *r1 = f.tree.CreateNode(f.root, QStringLiteral("r1"));
    TCheckTreeNode *r2 = f.tree.CreateNode(f.root, QStringLiteral("r2"));
    f.tree.SetCheckType(r1, ctRadioButton);
    f.tree.SetCheckType(r2, ctRadioButton);
    // a is checked first to show that radio exclusion leaves check-box siblings alone.
    f.tree.SetChecked(f.a, true);
    f.tree.ToggleNode(r1);
    EXPECT_EQ(r1->StateIndex, 5);
    f.tree.ToggleNode(r2);
    // Toggling r2 checks it (image 5) and unchecks r1 (image 4).
    EXPECT_EQ(r1->StateIndex, 4);
    EXPECT_EQ(r2->StateIndex, 5);
    EXPECT_EQ(f.a->GetCheckState(), csChecked);
    f.tree.ToggleNode(r2); // a checked radio stays checked
    EXPECT_EQ(r2->StateIndex, 5);

    // Top-level radios treat the other top-level nodes as siblings.
    TCheckTreeView tree;
    // These top-level nodes have no parent node, yet t1 and t2 still exclude each other, while the
    // box among them keeps its state.
    TCheckTreeNode *t1 = tree.CreateNode(nullptr, QStringLiteral("t1"));
    TCheckTreeNode *t2 = tree.CreateNode(nullptr, QStringLiteral("t2"));
    TCheckTreeNode *box = tree.CreateNode(nullptr, QStringLiteral("box"));
    tree.SetCheckType(t1, ctRadioButton);
    tree.SetCheckType(t2, ctRadioButton);
    tree.SetCheckType(box, ctCheckBox);
    tree.SetChecked(box, true);
    tree.SetChecked(t1, true);
    tree.SetChecked(t2, true);
    EXPECT_FALSE(tree.GetChecked(t1));
    EXPECT_TRUE(tree.GetChecked(t2));
    EXPECT_TRUE(tree.GetChecked(box));
}

TEST(TCheckTreeView, FlatnessSwitchesTheLookOnly)
{
    Family f;
    TCheckTreeNode *r = f.tree.CreateNode(nullptr, QStringLiteral("r"));
    f.tree.SetCheckType(r, ctRadioButton);
    f.tree.SetChecked(f.a, true);
    f.c->SetNodeEnabled(false);
    // Images recorded before the switch: root grayed 3, a checked 2, b unchecked 1, disabled c 11,
    // radio r unchecked 4.
    const int before[] = {f.root->StateIndex, f.a->StateIndex, f.b->StateIndex, f.c->StateIndex,
                          r->StateIndex};
    f.tree.SetFlatness(cfAlways3d);
    // Always-3d adds 5 to each enabled image (root 3 to 8, r 4 to 9) and changes no state.
    EXPECT_EQ(f.root->StateIndex, before[0] + 5);
    EXPECT_EQ(f.a->StateIndex, before[1] + 5);
    EXPECT_EQ(f.b->StateIndex, before[2] + 5);
    EXPECT_EQ(f.c->StateIndex, before[3]); // disabled keeps the grey image
    EXPECT_EQ(r->StateIndex, before[4] + 5);
    EXPECT_EQ(f.root->GetCheckState(), csGrayed);
    f.tree.SetFlatness(cfAlwaysFlat);
    EXPECT_EQ(f.a->StateIndex, before[1]);
}

TEST(TCheckTreeView, ClickOnStateImageAndSpaceToggle)
{
    Family f;
    // The view is sized, expanded and shown so that b's row has a real state-icon rectangle to
    // click.
    f.tree.resize(300, 200);
    f.tree.expandAll();
    f.tree.show();
    QSignalSpy toggled(&f.tree, &TCheckTreeView::nodeToggled);

    const QRect icon = f.tree.stateIconRect(f.b);
    ASSERT_FALSE(icon.isEmpty());
    // A click on b's state icon toggles b, the change reaches root, and nodeToggled fires once.
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, {}, icon.center());
    EXPECT_EQ(f.b->GetCheckState(), csChecked);
    EXPECT_EQ(f.root->GetCheckState(), csGrayed);
    EXPECT_EQ(toggled.count(), 1);

    // A click on the text selects without toggling.
    QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, {}, icon.center() + QPoint(40, 0));
    EXPECT_EQ(f.b->GetCheckState(), csChecked);
    // The text click makes b the current item, which the Space key then acts on.
    EXPECT_EQ(f.tree.currentItem(), f.b);

    // Space toggles the selected node and is consumed.
    QTest::keyClick(&f.tree, Qt::Key_Space);
    EXPECT_EQ(f.b->GetCheckState(), csUnchecked);
    EXPECT_EQ(toggled.count(), 2);

    // A double click on the root's state image neither collapses it nor
    // toggles twice.
    const QRect rootIcon = f.tree.stateIconRect(f.root);
    QTest::mouseDClick(f.tree.viewport(), Qt::LeftButton, {}, rootIcon.center());
    // After the double click, only root's expansion is checked.
    EXPECT_TRUE(f.root->isExpanded());
}

TEST(TCheckTreeView, HotTrackingShowsTheNodeUnderTheMouseIn3d)
{
    Family f;
    // Both the cfHotTrack flatness and the widget's own hot tracking are turned on before the
    // mouse moves.
    f.tree.SetFlatness(cfHotTrack);
    f.tree.setHotTrack(true);
    f.tree.resize(300, 200);
    f.tree.expandAll();
    f.tree.show();
    f.tree.SetChecked(f.a, true);
    const QRect rectA = f.tree.visualItemRect(f.a);
    QTest::mouseMove(f.tree.viewport(), rectA.center());
    EXPECT_EQ(f.tree.HotNode(), f.a);
    // Under the mouse, the checked node a shows its 3d image, 2 plus 5.
    EXPECT_EQ(f.a->StateIndex, 7);
    const QRect rectB = f.tree.visualItemRect(f.b);
    QTest::mouseMove(f.tree.viewport(), rectB.center());
    // Moving to b returns a to flat 2 and shows the unchecked b as 1 plus 5.
    EXPECT_EQ(f.a->StateIndex, 2);
    EXPECT_EQ(f.b->StateIndex, 6);
    QEvent leave(QEvent::Leave);
    // A leave event clears the hot node, and b falls back to flat 1.
    QApplication::sendEvent(&f.tree, &leave);
    EXPECT_EQ(f.tree.HotNode(), nullptr);
    EXPECT_EQ(f.b->StateIndex, 1);
}

TEST(TCheckTreeView, CheckNodesDataRoundTrip)
{
    Family f;
    // NodeEnabled is set directly, not through SetNodeEnabled, so only the flag changes before it
    // is written.
    f.b->NodeEnabled = false;
    f.tree.SetCheckType(f.c, ctRadioButton);
    const QByteArray data = f.tree.WriteCheckData();
    // The stream is compared byte for byte, so any change to its layout or field order fails here.
    EXPECT_EQ(data, QByteArray("\x01\x01\x01\x01\x01\x00\x02\x01", 8));

    Family g;
    g.tree.ReadCheckData(data);
    EXPECT_FALSE(g.b->NodeEnabled);
    EXPECT_EQ(g.c->CheckType, ctRadioButton);
    // ReadCheckData sets type and flags without recomputing images: c is now a radio but still
    // shows the check-box image 1, not 4.
    EXPECT_EQ(g.c->StateIndex, 1); // images untouched
}

TEST(TCheckTreeView, AssignCopiesImageTypeAndFlagsButNotEnabling)
{
    Family f;
    f.tree.SetChecked(f.a, true);
    f.a->SetCheckChildren(false);
    f.a->NodeEnabled = false;
    // ImageIndex is set so that copying of the icon number can be seen.
    f.a->ImageIndex = 4;

    TCheckTreeView other;
    TCheckTreeNode *copy = other.CreateNode(nullptr, QString());
    // Assign copies text, state image, type, CheckChildren and ImageIndex from a node of another
    // view. The copy keeps its own NodeEnabled, which is true.
    copy->Assign(*f.a);
    EXPECT_EQ(copy->text(0), QStringLiteral("a"));
    EXPECT_EQ(copy->StateIndex, 2);
    EXPECT_EQ(copy->CheckType, ctCheckBox);
    EXPECT_FALSE(copy->CheckChildren);
    EXPECT_TRUE(copy->NodeEnabled);
    EXPECT_EQ(copy->ImageIndex, 4);
    // The copied image 2 makes the copy read as checked in its new view.
    EXPECT_TRUE(other.GetChecked(copy));
}
