"use client";

import { motion } from "motion/react";
import type { ReactNode } from "react";

/** Fades in and rises once, when it has come `margin` px into the viewport. */
export function Reveal({
  children,
  margin = 100,
  delay = 0,
  rise = 20,
  className,
}: {
  children: ReactNode;
  margin?: number;
  delay?: number;
  rise?: number;
  className?: string;
}) {
  return (
    <motion.div
      className={className}
      initial={{ opacity: 0, y: rise }}
      whileInView={{ opacity: 1, y: 0 }}
      viewport={{ once: true, margin: `0px 0px -${margin}px 0px` }}
      transition={{ duration: 0.5, delay }}
    >
      {children}
    </motion.div>
  );
}
