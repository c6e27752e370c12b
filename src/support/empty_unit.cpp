// Gives every host library at least one translation unit.
