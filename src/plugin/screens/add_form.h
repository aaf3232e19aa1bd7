// The add-entry form over "zeltodd.ans": a confirming "Y" or "y", then the
// eight fields at their configured places, then the new record stored in the
// slot right behind the counted entries.
#pragma once

// Runs the form once. Shows "Ok" on the status line when the record reached
// the file; "Fail!" and a wait for a key when Name was left empty, the list is
// full, there is no entry file, or the record could not be written.
void AddEntryForm();
