"""MultiQC module for the Quillmar driver's metrics files, and a renderer of
the recalibration plot file that QualCal --plot writes."""
