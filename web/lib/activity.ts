// React 19.2's `Activity`. The React copy the framework bundles into the site
// predates the export, though its renderer already handles the element type:
// the symbol below, which is the value the export holds.
import * as React from "react";

type ActivityType = typeof React.Activity;

export const Activity: ActivityType =
  (React as { Activity?: ActivityType }).Activity ?? (Symbol.for("react.activity") as unknown as ActivityType);
