"""A field as the editor's block documents show it: what both the field
documents (blockgen.py) and the task documents (tasks.py) lay out."""


class Slot:
    """A field as a document shows it: a kind may give it its own default,
    limits and the type it reads of a value of several types."""

    def __init__(self, field, default=None, limits=None, read=None, unset=None):
        self.field = field
        self.default = default if default is not None else field.default
        self.limits = limits if limits is not None else field.limits
        self.read = read
        self.unset = unset if unset is not None else field.unset

    def optional(self):
        """A field without a default is optional, except a value of several
        types that a record must hold (one not read as unset)."""
        if self.default.kind != "none" or self.field.shape in ("required", "required list"):
            return False
        return self.field.shape != "several" or self.unset == "omitted with default"

    def required_without_default(self):
        return self.default.kind == "none" and not self.optional()
