// The pieces the themed dialogs and the update prompt share: the bordered
// shell with its accent strip and draggable caption row, the header with the
// kind icon and title, the message card, the button row, dragging by the
// caption row, and the overlay's removal. Colours are read from the active
// palette when a piece is built.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>

#include "ui/modal_overlay.h"

class QDialog;
class QEvent;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace mml::ui {

class WrappingLabel;

struct DialogShell {
  QVBoxLayout* shell_layout = nullptr;  // strip, caption row, then the caller's parts
  QFrame* caption_row = nullptr;        // the dialog filters its events (dragging)
  QPushButton* close_button = nullptr;  // "×"
};

// The dialog's outer layout, the shell, the accent strip and the caption row.
DialogShell build_dialog_shell(QDialog* dialog, const QString& accent);

// The body frame (added to the shell with stretch 1) and its layout.
QVBoxLayout* add_dialog_body(const DialogShell& shell);
// Icon and title; the title in DIALOG_TITLE at 17 pt.
void add_dialog_header(QVBoxLayout* body, const QString& kind, const QString& accent, const QString& title);
// The message card with its accent bar; returns the layout that holds the
// text (a label or a column). The text sits in a scroll area that is as tall
// as the text unless the dialog is held to the screen (center_on_parent).
QHBoxLayout* add_message_card(QVBoxLayout* body, const QString& accent);
// A word-wrapped plain-text label: names of files and reports and texts from
// the server may hold "<", which must never be read as markup, and a long
// path breaks inside rather than running past the edge.
WrappingLabel* make_plain_label(const QString& text, const QString& style);
// The button row; returns its layout with the leading stretch in place.
QHBoxLayout* add_button_row(QVBoxLayout* shell_layout);

// A footer button that never takes Return for itself: Qt makes dialog buttons
// auto-default and focuses the first one, which would let Return click
// whichever button has the focus (the "×" first). Return belongs to the
// dialog's own key handling.
QPushButton* make_dialog_button(QDialog* dialog, const QString& text, const QString& style);

// Dragging by the caption row: a left press starts, a move while dragging
// moves, any release ends. True when the event was consumed.
bool handle_caption_drag(QWidget* dialog, QEvent* event, bool& dragging, QPoint& drag_offset);

// Closes and schedules the deletion of the overlay, then clears the pointer.
void remove_overlay(QPointer<ModalOverlay>& overlay);

}  // namespace mml::ui
