// The entry form over "zeltodd.ans": a confirming "Y" or "y", then the
// eight fields at their configured places. The add form stores a new record
// in the slot right behind the counted entries; the edit form starts each
// field from the selected entry's text and writes the entry back in place.
#pragma once

#include <cstdint>

// Runs the add form once. Shows "Ok" on the status line when the record
// reached the file; "Fail!" and a wait for a key when Name was left empty,
// the list is full, there is no entry file, or the record could not be
// written.
void AddEntryForm();

// Runs the edit form once over SelectedRecord, entry (the selection) as the
// caller sees it, on "zeltoed.ans" when the board has one, else on the
// add form's screen. Esc in any field gives up the edit: nothing is
// written. Shows "Ok" when the entry was written (or nothing changed);
// "Fail!" and a wait for a key when Name was left empty or the entry could
// not be written; and, with a wait for a key, that the entry changed
// meanwhile when another caller moved or changed it before it was saved.
void EditEntryForm(int16_t entry);
